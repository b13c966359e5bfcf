#include "export/skill_reader.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "export/pictures.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using testing::write_bytes;

const std::string kFiles = R"("files": {"skill": "SKILL.md", "screenshots": "screenshots/", "steps": "steps.json"})";

std::string manifest(const std::string& members) {
  return R"({"schema": "sarvik.skill.manifest/v1", "name": "demo-1", "title": "Demo", )" + members + "}";
}

std::string nested(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// A steps file of `count` empty steps on one line.
std::string empty_steps(std::size_t count) {
  std::string text = R"({"steps": [)";
  for (std::size_t i = 0; i < count; ++i) text += i ? ",{}" : "{}";
  return text + "]}";
}

class SkillPackageRead : public ::testing::Test {
 protected:
  SkillPackageRead() {
    fs::create_directories(dir_ / "screenshots");
    write_bytes(dir_ / "SKILL.md", "# Demo\n");
    write_bytes(dir_ / "steps.json", R"({"steps": [{"n": 1}, {"n": 2, "point": [1, 2]}]})");
    write_bytes(dir_ / "skill.json", manifest(kFiles));
  }

  std::string load_error() {
    auto loaded = load_skill_package(dir_.string());
    return loaded.ok() ? "ok, step_count " + loaded->at("step_count").dump() : loaded.error();
  }

  sarvik::testing::TempDir tmp_;
  fs::path dir_ = tmp_ / "pkg";
};

TEST_F(SkillPackageRead, ReplyOfAWellFormedPackage) {
  write_bytes(dir_ / "skill.json",
              manifest(kFiles + R"(, "app": "Shop", "recorded_at": "2025-01-31", "extra": {"any": [1, {"x": null}]},
                       "extra": 2, "quality": {"total": 2, "with_screenshot": 1, "with_anchor": 0, "intent_vague": 1,
                       "with_point": 18446744073709551615})"));
  auto loaded = load_skill_package(dir_.string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const std::string d = dir_.string();
  EXPECT_EQ(json::write(*loaded),
            R"({"app":"Shop","name":"demo-1","quality":{"intent_vague":1,"total":2,"with_anchor":0,)"
            R"("with_point":18446744073709551615,"with_shot":1},"recorded_at":"2025-01-31","screenshots_dir":")" +
                d + R"(/screenshots/","skill_md":")" + d + R"(/SKILL.md","step_count":2,"steps_file":")" + d +
                R"(/steps.json","title":"Demo"})");

  // Without files.steps the steps file is neither tested nor read.
  write_bytes(dir_ / "skill.json", manifest(R"("files": {"skill": "SKILL.md", "screenshots": "screenshots"})"));
  loaded = load_skill_package(dir_.string() + "/");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->at("steps_file").is_null());
  EXPECT_EQ(loaded->at("step_count"), 0);
  EXPECT_EQ(loaded->at("app"), "");
  EXPECT_EQ(loaded->at("skill_md"), d + "/SKILL.md");
  EXPECT_EQ(loaded->at("quality").at("total"), 0);
}

TEST_F(SkillPackageRead, ArrayForms) {
  write_bytes(dir_ / "skill.json",
              R"(["sarvik.skill.manifest/v1", "n", "t", "a", "r", ["SKILL.md", "screenshots/"], [3, 1, 2]])");
  auto loaded = load_skill_package(dir_.string());
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->at("app"), "a");
  EXPECT_EQ(loaded->at("quality").at("with_point"), 2);
  EXPECT_EQ(loaded->at("quality").at("with_anchor"), 0);

  auto steps = deserialize_skill_steps_file(R"([[[4, "click", "i", true, "w", [1, 2], null, -3]]])");
  ASSERT_TRUE(steps.ok()) << steps.error();
  ASSERT_EQ(steps->steps.size(), 1u);
  EXPECT_EQ(steps->steps[0].n, 4);
  EXPECT_EQ(steps->steps[0].point, SkillPoint(1, 2));
  EXPECT_FALSE(steps->steps[0].drag_to);
  EXPECT_EQ(steps->steps[0].scroll_delta, -3);
}

TEST_F(SkillPackageRead, ReaderMessages) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::string schema = R"("sarvik.skill.manifest/v1")";
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"schema": "x", "name": "n"})", "missing field `title` at line 1 column 28"},
      {"{\"schema\": \"x\",\n \"title\": \"t\",\n \"name\": \"a\", \"name\": \"a\"}", "duplicate field `name` at line 3 column 21"},
      {R"({"quality": {"total": -1}})", "invalid value: integer `-1`, expected u64 at line 1 column 24"},
      {R"({"quality": {"total": 1.0}})", "invalid type: floating point `1.0`, expected u64 at line 1 column 25"},
      {R"({"title": null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"title": ["x"]})", "invalid type: sequence, expected a string at line 1 column 11"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct SkillManifest at line 1 column 10"},
      {R"({"files": 3})", "invalid type: integer `3`, expected struct SkillManifestFiles at line 1 column 11"},
      {"[" + schema + R"(, "n"])", "invalid length 2, expected struct SkillManifest with 7 elements at line 1 column 33"},
      {"[" + schema + R"(, "n", "t", "a", "r", [], [], 8])", "trailing characters at line 1 column 58"},
      {"[" + schema + R"(, "n", "t",])", "trailing comma at line 1 column 39"},
      {manifest(kFiles) + " x", "trailing characters at line 1 column " + std::to_string(manifest(kFiles).size() + 2)},
      {R"({"schema": "x" "name"})", "expected `,` or `}` at line 1 column 16"},
      {R"({"schema": "x)", "EOF while parsing a string at line 1 column 13"},
      {R"({"extra": )" + nested(100000) + R"(, "title": "t", "name": "n", "schema": "s", "files": []})", ""},
      {R"({"extra": )" + nested(5, "1 2") + "}", "expected `,` or `]` at line 1 column 18"},
  };
  for (const auto& c : cases) {
    auto read = deserialize_skill_manifest(c.text);
    EXPECT_EQ(read.ok() ? "" : read.error(), c.message) << c.text.substr(0, 60);
  }
}

TEST_F(SkillPackageRead, StepRecords) {
  struct Case {
    std::string text;
    std::string message;
  };
  // The steps file is level 1, its list 2, a step 3, the anchor 4.
  const Case cases[] = {
      {R"({"steps": [{"anchor": )" + nested(124) + "}]}", ""},
      {R"({"steps": [{"anchor": )" + nested(125) + "}]}", "recursion limit exceeded at line 1 column 147"},
      {R"({"steps": [{"n": "1"}]})", "invalid type: string \"1\", expected i32 at line 1 column 20"},
      {R"({"steps": [{"n": 2147483648}]})", "invalid value: integer `2147483648`, expected i32 at line 1 column 27"},
      {R"({"steps": [{"point": [1]}]})", "invalid length 1, expected an array of length 2 at line 1 column 24"},
      {R"({"steps": [{"point": [1, 2, 3]}]})", "trailing characters at line 1 column 30"},
      {R"({"steps": [{"hotkey": null, "text": null, "anchor": null, "intent_vague": null}]})",
       "invalid type: null, expected a boolean at line 1 column 78"},
      {R"({"steps": {}})", "invalid type: map, expected a sequence at line 1 column 11"},
      {R"({"steps": [{"n": 1, "n": 1}]})", "duplicate field `n` at line 1 column 24"},
      {R"({"steps": [], "quality": {"total": "ignored"}, "steps_x": 1})", ""},
  };
  for (const auto& c : cases) {
    auto read = deserialize_skill_steps_file(c.text);
    EXPECT_EQ(read.ok() ? "" : read.error(), c.message) << c.text.substr(0, 60);
  }
}

TEST_F(SkillPackageRead, HostilePackages) {
  const fs::path outside = tmp_ / "outside.md";
  write_bytes(outside, "x");
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string answer;
  };
  auto files = [&](const std::string& skill, const std::string& shots, const std::string& steps = "steps.json") {
    write_bytes(dir_ / "skill.json", manifest(R"("files": {"skill": ")" + skill + R"(", "screenshots": ")" + shots +
                                              R"(", "steps": ")" + steps + "\"}"));
  };
  const Case cases[] = {
      {"no manifest", [&] { fs::remove(dir_ / "skill.json"); }, "读取 skill.json 失败: No such file or directory"},
      {"not UTF-8", [&] { write_bytes(dir_ / "skill.json", manifest(kFiles + ", \"app\": \"\xff\"")); },
       "读取 skill.json 失败: stream did not contain valid UTF-8"},
      {"too large",
       [&] { write_bytes(dir_ / "skill.json", manifest(kFiles + ", \"app\": \"" + std::string(1 << 20, 'a') + "\"")); },
       "读取 skill.json 失败: file larger than 1 MiB"},
      {"bom", [&] { write_bytes(dir_ / "skill.json", "\xEF\xBB\xBF" + manifest(kFiles)); },
       "解析 skill.json 失败: expected value at line 1 column 1"},
      {"trailing blank",
       [&] {
         write_bytes(dir_ / "skill.json", R"({"schema": "sarvik.skill.manifest/v1 ", "name": "n", "title": "t"})");
       },
       "skill.json schema 不符，期望 sarvik.skill.manifest/v1，实得 sarvik.skill.manifest/v1 "},
      {"only the required", [&] { write_bytes(dir_ / "skill.json", manifest("\"app\": \"\"")); },
       "skill.json 引用的 SKILL.md（）不存在"},
      {"parent", [&] { files("../outside.md", "screenshots/"); }, "skill.json 引用的 SKILL.md（../outside.md）不存在"},
      {"absolute", [&] { files("/etc/hostname", "screenshots/"); },
       "skill.json 引用的 SKILL.md（/etc/hostname）不存在"},
      {"link outside",
       [&] {
         fs::create_symlink(outside, dir_ / "LINK.md");
         files("LINK.md", "screenshots/");
       },
       "skill.json 引用的 SKILL.md（LINK.md）不存在"},
      {"link inside",
       [&] {
         fs::create_symlink("SKILL.md", dir_ / "INSIDE.md");
         files("INSIDE.md", "screenshots/");
       },
       "ok, step_count 2"},
      {"guide a folder", [&] { files("screenshots", "screenshots/"); },
       "skill.json 引用的 SKILL.md（screenshots）不存在"},
      {"shots a file", [&] { files("SKILL.md", "SKILL.md"); }, "screenshots 目录（SKILL.md）不存在"},
      {"shots empty", [&] { files("SKILL.md", ""); }, "screenshots 目录（）不存在"},
      {"steps missing", [&] { files("SKILL.md", "screenshots", "nope.json"); },
       "skill.json 引用的 steps.json（nope.json）不存在"},
      {"steps not json", [&] { write_bytes(dir_ / "steps.json", "not json"); },
       "解析 steps.json 失败: expected ident at line 1 column 1"},
      {"n a string", [&] { write_bytes(dir_ / "steps.json", R"({"steps": [{"n": 1}, {"n": "2"}]})"); },
       "解析 steps.json 失败: invalid type: string \"2\", expected i32 at line 1 column 30"},
      {"steps not UTF-8", [&] { write_bytes(dir_ / "steps.json", "{\"steps\": [{\"action\": \"\xC3\"}]}"); },
       "读取 steps.json 失败: stream did not contain valid UTF-8"},
      {"steps a pipe",
       [&] {
         fs::remove(dir_ / "steps.json");
         ASSERT_EQ(::mkfifo((dir_ / "steps.json").c_str(), 0600), 0);
       },
       "skill.json 引用的 steps.json（steps.json）不存在"},
      {"steps empty object", [&] { write_bytes(dir_ / "steps.json", "{}"); }, "ok, step_count 0"},
      {"steps at the cap", [&] { write_bytes(dir_ / "steps.json", empty_steps(100000)); }, "ok, step_count 100000"},
      {"steps past the cap", [&] { write_bytes(dir_ / "steps.json", empty_steps(100001)); },
       "解析 steps.json 失败: more than 100000 steps at line 1 column 300012"},
      {"sparse steps",
       [&] {
         const int fd = ::open((dir_ / "steps.json").c_str(), O_WRONLY | O_TRUNC);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::ftruncate(fd, off_t(2) << 30), 0);
         ::close(fd);
       },
       "读取 steps.json 失败: file larger than 64 MiB"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "screenshots");
    write_bytes(dir_ / "SKILL.md", "# Demo\n");
    write_bytes(dir_ / "steps.json", R"({"steps": [{"n": 1}, {"n": 2}]})");
    write_bytes(dir_ / "skill.json", manifest(kFiles));
    c.setup();
    EXPECT_EQ(load_error(), c.answer) << c.name;
  }
}

TEST_F(SkillPackageRead, AManifestPipeAnswersAtOnce) {
  fs::remove(dir_ / "skill.json");
  ASSERT_EQ(::mkfifo((dir_ / "skill.json").c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(load_error(), "读取 skill.json 失败: not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace sarvik::exporting
