// A package written by the export side, read back through the command table.

#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.h"
#include "call.h"
#include "export/skill_package.h"
#include "support/temp_dir.h"

namespace sarvik::app {
namespace {

namespace fs = std::filesystem;

class SkillPackageCommand : public ::testing::Test {
 protected:
  SkillPackageCommand() : data_home_("XDG_DATA_HOME", (tmp_ / "data").string()), runtime_(1) {
    dispatcher_ = std::make_unique<Dispatcher>(make_command_table(), states_, runtime_);
    fs::create_directories(tmp_ / "data" / "com.sarvik.app");
    picture_ = (tmp_ / "data" / "com.sarvik.app" / "a.png").string();
    std::ofstream(picture_, std::ios::binary) << "PNG";
  }
  ~SkillPackageCommand() override {
    dispatcher_.reset();
    runtime_.shutdown();
  }

  db::StepRow step(std::int32_t number) {
    db::StepRow s;
    s.id = "s" + std::to_string(number);
    s.step_number = number;
    s.action_type = "click";
    s.title = "Step";
    s.screenshot_path = picture_;
    return s;
  }

  sarvik::testing::TempDir tmp_;
  sarvik::testing::ScopedEnv data_home_;
  StateRegistry states_;
  Runtime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::string picture_;
};

TEST_F(SkillPackageCommand, WrittenPackagesReadBack) {
  const exporting::ExportRecording recording{"rec-0001", "Round Trip", "App", "2025-02-01 10:00:00", 9};
  exporting::SkillStepMap records;
  for (std::int32_t n = 1; n <= 3; ++n) {
    records[n].n = n;
    records[n].action = "click";
    records[n].intent_vague = n == 2;
    records[n].point = exporting::SkillPoint(n, n);
  }
  const fs::path dir = tmp_ / "pkg";
  fs::create_directories(dir);
  ASSERT_TRUE(exporting::write_skill_package(dir / "Round Trip.md", recording, {step(1), step(2), step(3)}, {},
                                             std::move(records))
                  .ok());

  auto answer = testing::call(*dispatcher_, "load_skill_package", json::Value{{"dir", dir.string()}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  const std::string d = dir.string();
  EXPECT_EQ(json::write(answer.value),
            R"({"app":"App","name":"round-trip-rec0001","quality":{"intent_vague":1,"total":3,"with_anchor":0,)"
            R"("with_point":3,"with_shot":3},"recorded_at":"2025-02-01 10:00:00","screenshots_dir":")" +
                d + R"(/screenshots/","skill_md":")" + d + R"(/Round Trip.md","step_count":3,"steps_file":")" + d +
                R"(/steps.json","title":"Round Trip"})");

  // Without records there is no steps file to name.
  const fs::path bare = tmp_ / "bare";
  fs::create_directories(bare);
  ASSERT_TRUE(exporting::write_skill_package(bare / "g.md", recording, {step(1)}, {}, {}).ok());
  answer = testing::call(*dispatcher_, "load_skill_package", json::Value{{"dir", bare.string()}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.at("steps_file").is_null());
  EXPECT_EQ(answer.value.at("step_count"), 0);
  EXPECT_EQ(answer.value.at("quality").at("total"), 0);

  answer = testing::call(*dispatcher_, "load_skill_package", json::Value{{"dir", (tmp_ / "none").string()}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "读取 skill.json 失败: No such file or directory");
}

TEST_F(SkillPackageCommand, AHugeStepsFileFailsWhileOtherCommandsAnswer) {
  const fs::path dir = tmp_ / "huge";
  fs::create_directories(dir / "screenshots");
  std::ofstream(dir / "SKILL.md") << "# Huge\n";
  std::ofstream(dir / "skill.json") << R"({"schema": "sarvik.skill.manifest/v1", "name": "h", "title": "H", )"
                                    << R"("files": {"skill": "SKILL.md", "screenshots": "screenshots", )"
                                    << R"("steps": "steps.json"}})";
  // Just under the size cap: some 22 million empty steps.
  const std::string head = R"({"steps": [{})";
  const std::size_t size = (std::size_t(64) << 20) - 16;
  std::string text = head;
  text.reserve(size);
  while (text.size() + 5 < size) text += ",{}";
  text += "]}";
  std::ofstream(dir / "steps.json", std::ios::binary) << text;
  text = std::string();

  auto huge = testing::send(*dispatcher_, "load_skill_package", json::Value{{"dir", dir.string()}});
  auto other = testing::send(*dispatcher_, "get_free_channel_available", json::Value::object());
  EXPECT_TRUE(testing::wait(other).ok);
  const auto answer = testing::wait(huge);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "解析 steps.json 失败: more than 100000 steps at line 1 column 300012");
}

}  // namespace
}  // namespace sarvik::app
