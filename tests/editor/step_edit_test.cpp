#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/time.h"
#include "editor/commands.h"
#include "editor/history.h"
#include "editor/replace.h"
#include "editor_fixture.h"
#include "support/derived_files.h"

namespace sarvik::editor {
namespace {

class StepEditTest : public testing::EditorTest {
 protected:
  std::string steps_of(const std::string& recording) {
    std::string out;
    for (const auto& row : rows("SELECT id, order_index, step_number FROM steps WHERE recording_id = '" + recording +
                                "' ORDER BY order_index, id"))
      out += row + ";";
    return out;
  }
  std::int64_t undo_count(const std::string& recording) {
    auto guard = db().lock();
    return count_edit_history(**guard, recording, kUndoStack);
  }
};

TEST_F(StepEditTest, DeleteRenumbersAndUndoBringsTheStepBack) {
  add_recording("r", "t");
  const int orders[] = {0, 2, 2, 5};
  for (int i = 0; i < 4; ++i) add_step("r", std::string(1, char('a' + i)), orders[i], "T");
  ASSERT_TRUE(delete_step(db(), "b").ok());
  EXPECT_EQ(steps_of("r"), "a|0|1;c|1|2;d|2|3;");
  EXPECT_EQ(one("SELECT total_steps FROM recordings"), "3");
  EXPECT_EQ(*edit_undo(db(), "r"), 4);
  EXPECT_EQ(steps_of("r"), "a|0|1;b|1|2;c|2|3;d|3|4;");

  EXPECT_EQ(delete_step(db(), "nobody").error(), "Query returned no rows");
  EXPECT_EQ(undo_count("r"), 0);
  for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(delete_step(db(), id).ok());
  EXPECT_EQ(one("SELECT total_steps FROM recordings"), "0");
}

TEST_F(StepEditTest, UpdateKeepsOrClearsTheVariableMarking) {
  add_recording("r", "t");
  add_step("r", "a", 0, "A", "is_variable = 1, param_name = 'p', tip = 'old'");
  const std::string marking = "SELECT title, description, action_type, tip, is_variable, param_name FROM steps";
  ASSERT_TRUE(update_step(db(), "a", "T", "D", "type", "", std::nullopt, std::nullopt).ok());
  EXPECT_EQ(one(marking), "T|D|type||1|p");
  ASSERT_TRUE(update_step(db(), "a", "T", "D", "type", "", false, "").ok());
  EXPECT_EQ(one(marking), "T|D|type||0|");
  EXPECT_EQ(undo_count("r"), 2);
  EXPECT_EQ(update_step(db(), "nobody", "x", "", "", "", true, "q").error(), "Step not found: nobody");
  EXPECT_EQ(undo_count("r"), 2);
  EXPECT_EQ(*edit_undo(db(), "r"), 1);
  EXPECT_EQ(one(marking), "T|D|type||1|p");
}

TEST_F(StepEditTest, ReorderMovesOnlyThisRecordingsSteps) {
  add_recording("r", "t");
  add_recording("other", "o");
  for (int i = 0; i < 3; ++i) add_step("r", std::string(1, char('a' + i)), i, "T");
  add_step("other", "x", 7, "X");
  // Another recording's step is not this one's: refused, nothing moved.
  EXPECT_EQ(reorder_steps(db(), "r", {"c", "x", "b", "a"}).error(), "Step not found: x");
  EXPECT_EQ(reorder_steps(db(), "nobody", {"x"}).error(), "Recording not found: nobody");
  ASSERT_TRUE(reorder_steps(db(), "r", {"c", "b", "a"}).ok());
  EXPECT_EQ(rows("SELECT id, order_index, step_number FROM steps WHERE recording_id = 'r' ORDER BY order_index"),
            (std::vector<std::string>{"c|0|3", "b|1|2", "a|2|1"}));
  EXPECT_EQ(steps_of("other"), "x|7|8;");
  ASSERT_TRUE(reorder_steps(db(), "r", {}).ok());
  EXPECT_EQ(undo_count("r"), 2);
  EXPECT_EQ(*edit_undo(db(), "r"), 3);
  EXPECT_EQ(steps_of("r"), "c|0|1;b|1|2;a|2|3;");
}

TEST_F(StepEditTest, AddStepShiftsLaterStepsAndReturnsTheNewStep) {
  struct Case {
    std::int32_t order_index;
    const char* want;  // ids and order indices afterwards, the new one as "n"
  } cases[] = {
      {0, "n|0;a|1;b|2;"},
      {9, "a|0;b|1;n|9;"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM recordings; DELETE FROM edit_history");
    add_recording("r", "t");
    add_step("r", "a", 0, "A");
    add_step("r", "b", 1, "B");
    exec("UPDATE recordings SET total_steps = 2");
    const std::int64_t before_ms = unix_ms();
    db::StepRow data;
    data.order_index = 42;
    data.step_number = 7;
    data.action_type = "click";
    data.title = "新步骤";
    data.description = "d";
    data.tip = "tip";
    data.screenshot_path = "/p.jpg";
    data.window_title = "";
    auto added = editor::add_step(db(), "r", c.order_index, data);
    ASSERT_TRUE(added.ok()) << added.error();
    exec("UPDATE steps SET id = 'n' WHERE id = '" + added->id + "'");
    std::string got;
    for (const auto& row : rows("SELECT id, order_index FROM steps ORDER BY order_index")) got += row + ";";
    EXPECT_EQ(got, c.want) << c.order_index;
    EXPECT_EQ(one("SELECT s.step_number, s.title, s.window_title, r.total_steps FROM steps s JOIN recordings r ON "
                  "r.id = s.recording_id WHERE s.id = 'n'"),
              "7|新步骤||3");
    EXPECT_EQ(one("SELECT step_number FROM steps WHERE id = 'a'"), "1");
    EXPECT_EQ(added->order_index, c.order_index);
    EXPECT_EQ(added->created_at.value_or("").size(), 19u);
    EXPECT_EQ(added->created_at, one("SELECT created_at FROM steps WHERE id = 'n'"));
    EXPECT_GE(added->timestamp, before_ms);
    EXPECT_LE(added->timestamp, unix_ms());
    EXPECT_EQ(*edit_undo(db(), "r"), 2);
    EXPECT_EQ(steps_of("r"), "a|0|1;b|1|2;");
  }
}

TEST_F(StepEditTest, AddStepToAnUnknownRecordingShiftsNothing) {
  add_recording("r", "t");
  add_step("r", "a", 0, "A");
  auto added = editor::add_step(db(), "nobody", 0, db::StepRow{});
  EXPECT_NE(added.error().find("FOREIGN KEY"), std::string::npos) << added.error();
  EXPECT_EQ(steps_of("r"), "a|0|1;");
}

// A step added with a picture column naming a file kept of a picture is
// refused and nothing changes; the picture itself is taken.
TEST_F(StepEditTest, AddStepRefusesAFileKeptOfAPicture) {
  add_recording("r", "t");
  const std::string own = shot("click_1000_1.jpg");
  const auto derived = sarvik::testing::write_derived_files(db().screenshots(), "click_1000_1.jpg", "\xFF\xD8\xFF");
  for (const auto& f : derived) {
    for (auto column :
         {&db::StepRow::screenshot_path, &db::StepRow::annotated_path, &db::StepRow::before_screenshot_path}) {
      db::StepRow data;
      data.*column = f.path.string();
      auto added = editor::add_step(db(), "r", 0, data);
      ASSERT_FALSE(added.ok()) << f.what;
      EXPECT_NE(added.error().find(f.path.string()), std::string::npos) << added.error();
    }
    db::StepRow after;
    after.after_screenshot_path = f.path.string();
    EXPECT_FALSE(editor::add_step(db(), "r", 0, after).ok()) << f.what;
  }
  EXPECT_EQ(steps_of("r"), "");
  EXPECT_EQ(undo_count("r"), 0);
  db::StepRow data;
  data.screenshot_path = own;
  EXPECT_TRUE(editor::add_step(db(), "r", 0, data).ok());
}

TEST_F(StepEditTest, TitleIsTrimmedClippedAndUnique) {
  add_recording("r", "old");
  add_recording("other", "taken");
  struct Case {
    std::string typed;
    std::string stored;  // or the error when `error`
    bool error;
  } cases[] = {
      {"  new\u3000", "new", false},
      {std::string(40, 'x'), std::string(30, 'x'), false},
      {std::string(28, 'y') + "（（（", std::string(28, 'y'), false},
      {"taken", "标题已存在：taken", true},
      {" taken ", "标题已存在：taken", true},
      {"TAKEN", "TAKEN", false},
      {"TAKEN", "TAKEN", false},  // its own title is no clash
      {"   ", "", false},
  };
  std::int64_t pushes = 0;
  for (const auto& c : cases) {
    auto renamed = update_recording_title(db(), "r", c.typed);
    if (c.error) {
      EXPECT_EQ(renamed.error(), c.stored) << c.typed;
    } else {
      ASSERT_TRUE(renamed.ok()) << renamed.error();
      EXPECT_EQ(one("SELECT title FROM recordings WHERE id = 'r'"), c.stored) << c.typed;
      ++pushes;
    }
    EXPECT_EQ(undo_count("r"), pushes) << c.typed;
  }
  EXPECT_EQ(*edit_undo(db(), "r"), 0);
  EXPECT_EQ(one("SELECT title FROM recordings WHERE id = 'r'"), "TAKEN");
  EXPECT_EQ(update_recording_title(db(), "nobody", "fresh").error(), "Recording not found: nobody");
}

// The table is shared with the page's own rule, which must agree with this one.
TEST(ReplaceIgnoreCase, SharedTable) {
  std::ifstream in(SARVIK_REPLACE_CASES);
  ASSERT_TRUE(in) << SARVIK_REPLACE_CASES;
  const auto cases = nlohmann::json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const Replaced got = replace_ignore_case(c.at("text").get<std::string>(), c.at("search").get<std::string>(),
                                             c.at("replace").get<std::string>());
    EXPECT_EQ(got.text, c.at("want").get<std::string>()) << c.at("note");
    EXPECT_EQ(got.count, c.at("count").get<std::uint64_t>()) << c.at("note");
  }
}

TEST_F(StepEditTest, ReplaceInStepsIsOneUndoableChange) {
  add_recording("r", "t");
  add_step("r", "a", 0, "Click OK", "description = 'click, click'");
  add_step("r", "b", 1, "click here", "description = 'nothing'");
  add_step("r", "c", 2, "none", "description = ''");
  EXPECT_EQ(json::write(json::OrderedValue(*replace_in_steps(db(), "r", "CLICK", "Tap"))),
            R"({"changedSteps":2,"replaced":4})");
  EXPECT_EQ(rows("SELECT title, description FROM steps ORDER BY order_index"),
            (std::vector<std::string>{"Tap OK|Tap, Tap", "Tap here|nothing", "none|"}));
  EXPECT_EQ(undo_count("r"), 1);
  EXPECT_EQ(json::write(json::OrderedValue(*replace_in_steps(db(), "r", "absent", "x"))),
            R"({"changedSteps":0,"replaced":0})");
  EXPECT_EQ(undo_count("r"), 1);
  ASSERT_TRUE(edit_undo(db(), "r").ok());
  EXPECT_EQ(one("SELECT title, description FROM steps WHERE id = 'a'"), "Click OK|click, click");

  EXPECT_EQ(replace_in_steps(db(), "r", "   ", "x").error(), "查找内容不能为空");
  EXPECT_EQ(replace_in_steps(db(), "r", "", "x").error(), "查找内容不能为空");
  EXPECT_EQ(replace_in_steps(db(), "nobody", "x", "y").error(), "教程不存在");
  add_recording("empty", "e");
  EXPECT_EQ(replace_in_steps(db(), "empty", "x", "y")->changed_steps, 0u);
}

}  // namespace
}  // namespace sarvik::editor
