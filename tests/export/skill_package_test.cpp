#include "export/skill_package.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "export/pictures.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using testing::export_step;
using testing::write_bytes;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(SkillPackageName, SlugAndIdSuffix) {
  const std::string id = "3f2a9c1e-7b4d-4e8a-9f00-12ab34cd56ef";
  struct Case {
    std::string title;
    std::string id;
    std::string name;
  };
  const Case cases[] = {
      {"Order Entry 2024!", id, "order-entry-2024-34cd56ef"},
      {"  --Hello__World--  ", id, "hello-world-34cd56ef"},
      {"订单录入", id, "sarvik-skill-34cd56ef"},
      {"Demo", "—·—", "demo-skill"},
      {"Demo", "a-b", "demo-ab"},
      // Cut at 48 characters even where that leaves a "-".
      {std::string(47, 'a') + " bcd", "x", std::string(47, 'a') + "--x"},
  };
  for (const auto& c : cases) {
    ExportRecording r;
    r.id = c.id;
    r.title = c.title;
    EXPECT_EQ(skill_package_name(r), c.name) << c.title;
  }
}

TEST(SkillPackageName, PictureNames) {
  struct Case {
    std::int32_t number;
    const char* source;
    const char* name;
  };
  const Case cases[] = {
      {7, "/d/a.JPG", "step-07.jpg"}, {12, "b.jpeg", "step-12.jpeg"}, {123, "c.WebP", "step-123.webp"},
      {1, "d.png", "step-01.png"},    {3, "e.bmp", "step-03.png"},    {4, "/d/noext", "step-04.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(skill_picture_name(c.number, c.source), c.name) << c.source;
}

// A package folder, with the application-data folder holding the screenshots.
class SkillPackageWrite : public ::testing::Test {
 protected:
  SkillPackageWrite() : data_home_("XDG_DATA_HOME", (tmp_ / "data").string()) {
    fs::create_directories(shots_);
    fs::create_directories(out_dir_);
    recording_ = {"3f2a9c1e-7b4d-4e8a-9f00-12ab34cd56ef", "Order Entry", "Shop", "2025-01-31 08:45:12", 5};
  }

  std::string picture(const std::string& name, const std::string& bytes) {
    write_bytes(shots_ / name, bytes);
    return (shots_ / name).string();
  }

  Result<std::string> write(const std::vector<db::StepRow>& steps, SkillStepMap records, const CropSet& crop = {}) {
    return write_skill_package(out_dir_ / "Order Entry.md", recording_, steps, crop, std::move(records));
  }

  std::string guide() { return slurp(out_dir_ / "Order Entry.md"); }

  sarvik::testing::TempDir tmp_;
  sarvik::testing::ScopedEnv data_home_;
  fs::path shots_ = tmp_ / "data" / "com.sarvik.app" / "shots";
  fs::path out_dir_ = tmp_ / "out";
  ExportRecording recording_;
};

SkillStepData record(std::int32_t n, std::string action, std::string intent, std::string window) {
  SkillStepData r;
  r.n = n;
  r.action = std::move(action);
  r.intent = std::move(intent);
  r.window = std::move(window);
  return r;
}

TEST_F(SkillPackageWrite, GoldenPackage) {
  auto drag = export_step("s1", 1, "drag", " Move card ", "", " Hold the mouse ", picture("a.JPG", "JPEG-BYTES"));
  auto type = export_step("s2", 2, "type", "Enter city", " hello ", "");
  type.is_variable = true;
  type.param_name = " city ";
  auto click = export_step("s3", 3, "click", "点击在「记事本」中", "", "", picture("b.bmp", "BMP-BYTES"));

  SkillStepMap records;
  records[1] = record(1, "drag", "Move card", "Board");
  records[1].point = SkillPoint(10, 20);
  records[1].drag_to = SkillPoint(30, 40);
  records[1].anchor =
      parse_skill_anchor(R"({"tiny": 1e-7, "size": 100.0, "ratio": 0.5, "inner": {"b": 1, "a": [true, null]}})");
  records[2] = record(2, "type", "Enter city", "Form");
  records[2].point = SkillPoint(5, 6);
  records[2].text = "hello";
  records[3] = record(3, "click", "点击在「记事本」中", "记事本");
  records[3].intent_vague = true;
  records[3].point = SkillPoint(7, 8);
  records[3].hotkey = "ctrl+s";

  auto written = write({drag, type, click}, std::move(records));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(*written, (out_dir_ / "Order Entry.md").string());
  EXPECT_EQ(slurp(out_dir_ / "screenshots" / "step-01.jpg"), "JPEG-BYTES");
  EXPECT_EQ(slurp(out_dir_ / "screenshots" / "step-03.png"), "BMP-BYTES");

  EXPECT_EQ(guide(),
            "---\n"
            "name: order-entry-34cd56ef\n"
            "description: \"在 Shop 中「Order Entry」的分步操作流程，共 3 步。 运行前需提供参数：`city`。\"\n"
            "---\n"
            "\n"
            "# Order Entry\n"
            "\n"
            "## 执行须知\n"
            "\n"
            "本技能由「岚栈 "
            "Sarvik」录制真实桌面操作导出。每步给出目标窗口、录制时的落点坐标与当时的界面截图（红圈标出点击位置）。\n"
            "\n"
            "- "
            "坐标是**录制那台机器当时的屏幕逻辑坐标**"
            "。分辨率、缩放或窗口位置一变就会失效，此时以截图为准重新定位，不要直接照抄坐标。\n"
            "- 完整机器可读数据见同目录 `steps.json`（含控件锚点、组合键、输入文本）。\n"
            "- ⚠️ 第 3 步（共 3 步中的 1 "
            "步）标题由录制端自动生成，形如「点击在「窗口名」中」，**只说明了所在窗口、没说明点的是哪个控件**"
            "。这些步骤请优先依据截图判断意图，不要按标题字面理解。\n"
            "\n"
            "## Inputs\n"
            "\n"
            "运行本技能前，由调用方（Agent / 用户 / 外部系统）提供以下参数：\n"
            "\n"
            "- `city` — 示例值：`hello`（来自步骤 2）\n"
            "\n"
            "## Steps\n"
            "\n"
            "1. **Move card**\n"
            "   - 目标窗口：`Board`\n"
            "   - 录制落点：`(10, 20)` → `(30, 40)`（拖拽）\n"
            "   > 提示：Hold the mouse\n"
            "   ![步骤 1 截图](screenshots/step-01.jpg)\n"
            "2. **Enter city**：输入 `{{city}}`（示例值：`hello`，实际运行时由调用方提供）\n"
            "   - 目标窗口：`Form`\n"
            "   - 录制落点：`(5, 6)`\n"
            "3. **点击在「记事本」中**\n"
            "   - 目标窗口：`记事本`\n"
            "   - 组合键：`ctrl+s`\n"
            "   - 录制落点：`(7, 8)`\n"
            "   - ⚠️ 本步标题未说明点的是哪个控件，请以截图为准定位。\n"
            "   ![步骤 3 截图](screenshots/step-03.png)\n");

  const std::string quality =
      "  \"quality\": {\n"
      "    \"intent_vague\": 1,\n"
      "    \"total\": 3,\n"
      "    \"with_anchor\": 1,\n"
      "    \"with_point\": 3,\n"
      "    \"with_screenshot\": 2\n"
      "  },\n";
  EXPECT_EQ(slurp(out_dir_ / "steps.json"),
            "{\n"
            "  \"app\": \"Shop\",\n"
            "  \"coordinate_space\": \"录制机屏幕逻辑像素，左上角为原点；分辨率/缩放变化后需以截图重新定位\",\n"
            "  \"generated_by\": \"岚栈 Sarvik\",\n" +
                quality +
                "  \"recorded_at\": \"2025-01-31 08:45:12\",\n"
                "  \"skill\": \"order-entry-34cd56ef\",\n"
                "  \"steps\": [\n"
                "    {\n"
                "      \"action\": \"drag\",\n"
                "      \"anchor\": {\n"
                "        \"inner\": {\n"
                "          \"a\": [\n"
                "            true,\n"
                "            null\n"
                "          ],\n"
                "          \"b\": 1\n"
                "        },\n"
                "        \"ratio\": 0.5,\n"
                "        \"size\": 100.0,\n"
                "        \"tiny\": 1e-7\n"
                "      },\n"
                "      \"drag_to\": [\n"
                "        30,\n"
                "        40\n"
                "      ],\n"
                "      \"intent\": \"Move card\",\n"
                "      \"intent_vague\": false,\n"
                "      \"n\": 1,\n"
                "      \"point\": [\n"
                "        10,\n"
                "        20\n"
                "      ],\n"
                "      \"screenshot\": \"screenshots/step-01.jpg\",\n"
                "      \"window\": \"Board\"\n"
                "    },\n"
                "    {\n"
                "      \"action\": \"type\",\n"
                "      \"intent\": \"Enter city\",\n"
                "      \"intent_vague\": false,\n"
                "      \"n\": 2,\n"
                "      \"point\": [\n"
                "        5,\n"
                "        6\n"
                "      ],\n"
                "      \"text\": \"hello\",\n"
                "      \"window\": \"Form\"\n"
                "    },\n"
                "    {\n"
                "      \"action\": \"click\",\n"
                "      \"hotkey\": \"ctrl+s\",\n"
                "      \"intent\": \"点击在「记事本」中\",\n"
                "      \"intent_vague\": true,\n"
                "      \"n\": 3,\n"
                "      \"point\": [\n"
                "        7,\n"
                "        8\n"
                "      ],\n"
                "      \"screenshot\": \"screenshots/step-03.png\",\n"
                "      \"window\": \"记事本\"\n"
                "    }\n"
                "  ],\n"
                "  \"title\": \"Order Entry\"\n"
                "}");

  EXPECT_EQ(slurp(out_dir_ / "skill.json"),
            "{\n"
            "  \"app\": \"Shop\",\n"
            "  \"description\": \"由「岚栈 Sarvik」录制并导出的桌面操作教程：Order Entry。\",\n"
            "  \"execution\": {\n"
            "    \"coordinate_space\": \"录制机屏幕逻辑像素，左上角为原点；分辨率/缩放/窗口位置变化后坐标会失效，须以 "
            "screenshots/ 下截图重新定位\",\n"
            "    \"entry\": \"Order Entry.md\",\n"
            "    \"fallback\": \"坐标或意图不可靠的步骤，以对应 step-NN 截图为准重新定位\",\n"
            "    \"runtime\": \"桌面 GUI 自动化（鼠标点击 / 键盘输入注入），需在目标应用已打开的桌面会话中执行\"\n"
            "  },\n"
            "  \"files\": {\n"
            "    \"screenshots\": \"screenshots/\",\n"
            "    \"skill\": \"Order Entry.md\",\n"
            "    \"steps\": \"steps.json\"\n"
            "  },\n"
            "  \"generated_by\": \"岚栈 Sarvik\",\n"
            "  \"inputs\": [\n"
            "    {\n"
            "      \"name\": \"city\",\n"
            "      \"sample\": \"hello\"\n"
            "    }\n"
            "  ],\n"
            "  \"name\": \"order-entry-34cd56ef\",\n" +
                quality +
                "  \"recorded_at\": \"2025-01-31 08:45:12\",\n"
                "  \"schema\": \"sarvik.skill.manifest/v1\",\n"
                "  \"steps_summary\": {\n"
                "    \"actions\": {\n"
                "      \"click\": 1,\n"
                "      \"drag\": 1,\n"
                "      \"type\": 1\n"
                "    },\n"
                "    \"total\": 5,\n"
                "    \"vague_steps\": [\n"
                "      3\n"
                "    ]\n"
                "  },\n"
                "  \"title\": \"Order Entry\",\n"
                "  \"version\": \"1.0.0\"\n"
                "}");
}

TEST_F(SkillPackageWrite, HeadingEndings) {
  struct Case {
    const char* action;
    const char* title;
    const char* description;
    const char* param;  // a variable when not null
    const char* heading;
  };
  const Case cases[] = {
      {"type", "Enter", "hello", "city", "1. **Enter**：输入 `{{city}}`（示例值：`hello`，实际运行时由调用方提供）"},
      {"paste", "Enter", "  ", "city", "1. **Enter**：输入 `{{city}}`（实际运行时由调用方提供）"},
      {"type", "Enter", " hi ", nullptr, "1. **Enter**：输入 `hi`"},
      {"type", "Enter", "hi", "  ", "1. **Enter**：输入 `hi`"},  // a blank name is no input
      {"click", "Open", " the menu ", "menu", "1. **Open**：the menu"},
      {"click", "  ", "", nullptr, "1. **步骤 1**"},
  };
  for (const auto& c : cases) {
    auto step = export_step("s", 1, c.action, c.title, c.description, "");
    step.is_variable = c.param != nullptr;
    step.param_name = c.param ? c.param : "";
    ASSERT_TRUE(write({step}, {}).ok());
    const std::string text = guide();
    const auto at = text.find("## Steps\n\n");
    EXPECT_EQ(text.substr(at + 10), std::string(c.heading) + "\n") << c.heading;
  }
}

TEST_F(SkillPackageWrite, AClickInputKeepsItsSampleOnlyInTheGuide) {
  auto step = export_step("s", 4, "click", "Open", " menu ", "");
  step.is_variable = true;
  step.param_name = "which";
  ASSERT_TRUE(write({step}, {}).ok());
  EXPECT_NE(guide().find("- `which` — 示例值：`menu`（来自步骤 4）\n"), std::string::npos);
  EXPECT_NE(slurp(out_dir_ / "skill.json").find("\"name\": \"which\",\n      \"sample\": \"\"\n"), std::string::npos);
}

TEST_F(SkillPackageWrite, WithoutRecords) {
  ASSERT_TRUE(write({export_step("s", 1, "click", "Open", "", "", picture("a.png", "PNG"))}, {}).ok());
  EXPECT_FALSE(fs::exists(out_dir_ / "steps.json"));
  const std::string text = guide();
  EXPECT_EQ(text.find("## 执行须知"), std::string::npos);
  EXPECT_EQ(text.substr(text.find("# Order Entry\n")),
            "# Order Entry\n\n## Steps\n\n1. **Open**\n   ![步骤 1 截图](screenshots/step-01.png)\n");
  const std::string manifest = slurp(out_dir_ / "skill.json");
  for (const char* part :
       {"\"files\": {\n    \"screenshots\": \"screenshots/\",\n    \"skill\": \"Order Entry.md\"\n  },",
        "\"actions\": {},", "\"vague_steps\": []", "\"with_screenshot\": 0"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  EXPECT_EQ(manifest.find("\"inputs\""), std::string::npos);
  EXPECT_EQ(manifest.find("\"with_screenshot\": 1"), std::string::npos);

  // No export steps at all: the guide ends after the steps heading.
  ASSERT_TRUE(write({}, {}).ok());
  EXPECT_TRUE(guide().ends_with("## Steps\n\n"));
}

TEST_F(SkillPackageWrite, StepsJoinRecordsByNumber) {
  SkillStepMap records;
  for (std::int32_t n = 1; n <= 3; ++n) records[n] = record(n, "click", "t", "Win" + std::to_string(n));
  const std::string shot = picture("p.png", "PNG");
  std::vector<db::StepRow> steps = {export_step("a", 1, "click", "A", "", "", shot),
                                    export_step("b", 2, "click", "B", "", "", shot),
                                    export_step("c", 5, "click", "C", "", "", shot)};
  ASSERT_TRUE(write(steps, std::move(records)).ok());
  const std::string text = guide();
  EXPECT_NE(text.find("5. **C**\n   ![步骤 5 截图](screenshots/step-05.png)\n"), std::string::npos);  // no record lines
  EXPECT_NE(text.find("2. **B**\n   - 目标窗口：`Win2`\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(out_dir_ / "screenshots" / "step-05.png"));
  const std::string steps_json = slurp(out_dir_ / "steps.json");
  EXPECT_NE(steps_json.find("\"screenshot\": \"screenshots/step-02.png\""), std::string::npos);
  EXPECT_EQ(steps_json.find("step-05"), std::string::npos);
  EXPECT_NE(steps_json.find("\"with_screenshot\": 2"), std::string::npos);
}

TEST_F(SkillPackageWrite, PicturesThatCannotBeReadAreLeftOut) {
  const std::string outside = (tmp_ / "outside.png").string();  // not in the data folder
  write_bytes(outside, "PNG");
  std::vector<db::StepRow> steps = {export_step("a", 1, "click", "A", "", "", picture("empty.png", "")),
                                    export_step("b", 2, "click", "B", "", "", (shots_ / "missing.png").string()),
                                    export_step("c", 3, "click", "C", "", "", outside)};
  ASSERT_TRUE(write(steps, {}).ok());
  EXPECT_TRUE(fs::is_empty(out_dir_ / "screenshots"));
  EXPECT_EQ(guide().find("!["), std::string::npos);
}

TEST_F(SkillPackageWrite, FrontMatterIsValidYaml) {
  const std::string titles[] = {"C:\\temp\\new", "say \"hi\"", "ab\"\ncd", "tab\there", "cr\r\nlf"};
  const std::string expect[] = {"C:\\temp\\new", "say \"hi\"", "ab\" cd", "tab\there", "cr  lf"};
  for (std::size_t i = 0; i < std::size(titles); ++i) {
    recording_.title = titles[i];
    ASSERT_TRUE(write({}, {}).ok());
    const fs::path script = tmp_ / "front.py";
    std::ofstream(script) << "import sys, yaml\n"
                             "text = open(sys.argv[1], encoding='utf-8').read()\n"
                             "front = yaml.safe_load(text.split('---\\n')[1])\n"
                             "sys.stdout.write(front['description'])\n";
    const std::string command = "python3 '" + script.string() + "' '" + (out_dir_ / "Order Entry.md").string() + "'";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[512];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << titles[i];
    EXPECT_EQ(out, "在 Shop 中「" + expect[i] + "」的分步操作流程，共 0 步。") << titles[i];
    // The heading keeps the title as it is.
    EXPECT_NE(guide().find("# " + titles[i] + "\n"), std::string::npos);
  }
}

TEST_F(SkillPackageWrite, WriteFailures) {
  SkillStepMap records;
  records[1] = record(1, "click", "A", "W");
  const auto step = export_step("a", 1, "click", "A", "", "", picture("p.png", "PNG"));
  struct Case {
    const char* in_the_way;  // a folder, or a file for the screenshots folder
    const char* message;
  };
  const Case cases[] = {
      {"screenshots", "Failed to create screenshots directory: "},
      {"Order Entry.md", "Failed to write SKILL.md: "},
      {"steps.json", "Failed to write steps.json: "},
      {"skill.json", "Failed to write skill.json: "},
  };
  for (const auto& c : cases) {
    fs::remove_all(out_dir_);
    fs::create_directories(out_dir_);
    if (std::string_view(c.in_the_way) == "screenshots")
      write_bytes(out_dir_ / c.in_the_way, "file");
    else
      fs::create_directories(out_dir_ / c.in_the_way);
    auto written = write({step}, records);
    ASSERT_FALSE(written.ok()) << c.message;
    EXPECT_TRUE(written.error().starts_with(c.message)) << written.error();
    EXPECT_GT(written.error().size(), std::string_view(c.message).size());
    if (std::string_view(c.in_the_way) == "Order Entry.md") {
      EXPECT_TRUE(fs::exists(out_dir_ / "screenshots" / "step-01.png"));  // pictures stay
      EXPECT_FALSE(fs::exists(out_dir_ / "steps.json"));
      EXPECT_FALSE(fs::exists(out_dir_ / "skill.json"));
    }
  }
}

TEST_F(SkillPackageWrite, CroppedPicturesKeepTheirExtension) {
  auto step =
      export_step("a", 1, "click", "A", "", "", picture("big.png", testing::jpeg_of(testing::busy_pixels(800, 600))));
  step.x = 400;
  step.y = 300;
  step.crop_w = 100;
  step.crop_h = 40;
  ASSERT_TRUE(write({step}, {}, {"a"}).ok());
  const std::string cropped = slurp(out_dir_ / "screenshots" / "step-01.png");
  EXPECT_NE(cropped, slurp(shots_ / "big.png"));
  ASSERT_TRUE(write({step}, {}).ok());  // an empty crop set renders nothing
  EXPECT_EQ(slurp(out_dir_ / "screenshots" / "step-01.png"), slurp(shots_ / "big.png"));
}

// Files of the package that are links are replaced, never written through.
TEST_F(SkillPackageWrite, LinksAtThePackagesFilesAreReplacedNotFollowed) {
  SkillStepMap records;
  records[1] = record(1, "click", "A", "W");
  const auto step = export_step("a", 1, "click", "A", "", "", picture("p.png", "PNG"));
  fs::create_directories(out_dir_ / "screenshots");
  const fs::path links[] = {out_dir_ / "Order Entry.md", out_dir_ / "steps.json", out_dir_ / "skill.json",
                            out_dir_ / "screenshots" / "step-01.png"};
  for (std::size_t i = 0; i < std::size(links); ++i) {
    const fs::path victim = tmp_ / ("victim" + std::to_string(i) + ".txt");
    write_bytes(victim, "keep me");
    fs::create_symlink(victim, links[i]);
  }
  ASSERT_TRUE(write({step}, records).ok());
  for (std::size_t i = 0; i < std::size(links); ++i) {
    EXPECT_EQ(slurp(tmp_ / ("victim" + std::to_string(i) + ".txt")), "keep me") << links[i];
    EXPECT_EQ(fs::symlink_status(links[i]).type(), fs::file_type::regular) << links[i];
  }
  EXPECT_EQ(slurp(out_dir_ / "screenshots" / "step-01.png"), "PNG");

  // A screenshots folder that is a link would carry the pictures elsewhere.
  fs::remove_all(out_dir_);
  fs::create_directories(out_dir_);
  fs::create_directories(tmp_ / "elsewhere");
  fs::create_directory_symlink(tmp_ / "elsewhere", out_dir_ / "screenshots");
  auto written = write({step}, records);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(written.error().starts_with("Failed to create screenshots directory: ")) << written.error();
  EXPECT_TRUE(fs::is_empty(tmp_ / "elsewhere"));
}

TEST_F(SkillPackageWrite, AFullDiskKeepsTheEarlierPackageWhole) {
  sarvik::testing::SmallDisk disk(1 << 20, out_dir_);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const std::string earlier(256 << 10, 'e');
  write_bytes(out_dir_ / "Order Entry.md", earlier);
  disk.fill();
  // A guide far bigger than the earlier one.
  const auto step = export_step("a", 1, "click", std::string(768 << 10, 't'), "", "", "");
  auto written = write({step}, {});
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "Failed to write SKILL.md: No space left on device");
  EXPECT_TRUE(slurp(out_dir_ / "Order Entry.md") == earlier) << "the earlier guide changed";
  for (const auto& entry : fs::directory_iterator(out_dir_))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
}

}  // namespace
}  // namespace sarvik::exporting
