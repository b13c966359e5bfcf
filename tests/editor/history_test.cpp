#include "editor/history.h"

#include <gtest/gtest.h>

#include "editor/commands.h"
#include "editor_fixture.h"

namespace sarvik::editor {
namespace {

class HistoryTest : public testing::EditorTest {
 protected:
  Result<void> push(const std::string& recording) {
    auto guard = db().lock();
    return push_undo_snapshot(**guard, recording);
  }
  std::string sizes(const std::string& recording) {
    return json::write(json::OrderedValue(*edit_history_sizes(db(), recording)));
  }
  std::string steps_of(const std::string& recording) {
    std::string out;
    for (const auto& row : rows("SELECT id, order_index, step_number, title FROM steps WHERE recording_id = '" +
                                recording + "' ORDER BY order_index"))
      out += row + ";";
    return out;
  }
};

TEST_F(HistoryTest, SnapshotWritesEveryKeyInOrder) {
  db::StepRow step;
  step.id = "s";
  step.x = 3;
  step.window_title = "w";
  step.created_at = "2024-01-01 00:00:00";
  EXPECT_EQ(serialize_editor_snapshot({"t", {step}}),
            R"({"title":"t","steps":[{"id":"s","order_index":0,"step_number":0,"action_type":"","title":"",)"
            R"("description":"","tip":"","screenshot_path":"","annotated_path":"","before_screenshot_path":"",)"
            R"("after_screenshot_path":null,"x":3,"y":null,"crop_w":null,"crop_h":null,"timestamp":0,)"
            R"("window_title":"w","is_variable":false,"param_name":"","mouse_button":"","hotkey_combo":"",)"
            R"("uia_anchor":"","start_x":null,"start_y":null,"end_x":null,"end_y":null,"scroll_delta":null,)"
            R"("created_at":"2024-01-01 00:00:00"}]})");
  EXPECT_EQ(*deserialize_editor_snapshot(serialize_editor_snapshot({"t", {step}})), (EditorSnapshot{"t", {step}}));
}

TEST_F(HistoryTest, SnapshotReaderTakesOptionalKeysAndNamesMissingOnes) {
  const std::string required =
      R"("id":"s","order_index":1,"step_number":2,"action_type":"click","title":"t","description":"d","tip":"",)"
      R"("screenshot_path":"","annotated_path":"","before_screenshot_path":"","timestamp":5)";
  auto read = deserialize_editor_snapshot(R"({"steps":[{)" + required +
                                          R"(,"is_variable":true,"param_name":"p","extra":1}],"title":"x"})");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->steps[0].mouse_button, "");
  EXPECT_FALSE(read->steps[0].x);
  EXPECT_FALSE(read->steps[0].window_title);
  EXPECT_TRUE(read->steps[0].is_variable);
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"title":"x","steps":[{)" + required + R"(,"param_name":""}]})", "missing field `is_variable`"},
      {R"({"title":"x","steps":[{)" + required + R"(,"is_variable":false}]})", "missing field `param_name`"},
      {R"({"title":"x"})", "missing field `steps`"},
      {R"("text")", "invalid type: string \"text\", expected struct EditorSnapshot"},
      {R"({"title":"x","steps":[7]})", "invalid type: integer `7`, expected struct EditorSnapshotStep"},
  };
  for (const auto& c : cases) EXPECT_EQ(deserialize_editor_snapshot(c.text).error(), c.error) << c.text;
}

TEST_F(HistoryTest, UndoAndRedoRoundTripTitleStepsAndHiddenColumns) {
  add_recording("r", "old");
  add_step("r", "a", 0, "A",
           "hotkey_combo = 'Ctrl+C', uia_anchor = '{}', start_x = 1, start_y = 2, end_x = 3, end_y = 4, "
           "scroll_delta = -120, created_at = '2020-02-02 02:02:02', is_variable = 1, param_name = 'p'");
  add_step("r", "b", 5, "B");
  const std::string hidden =
      "SELECT hotkey_combo, uia_anchor, start_x, start_y, end_x, end_y, scroll_delta, "
      "created_at, is_variable, param_name FROM steps WHERE id = 'a'";
  const std::string hidden_before = one(hidden);

  ASSERT_TRUE(push("r").ok());
  exec("UPDATE recordings SET title = 'new'; DELETE FROM steps WHERE id = 'b'; UPDATE steps SET title = 'A2'");
  EXPECT_EQ(sizes("r"), R"({"undo":1,"redo":0})");

  EXPECT_EQ(*edit_undo(db(), "r"), 2);
  EXPECT_EQ(one("SELECT title, total_steps FROM recordings"), "old|2");
  EXPECT_EQ(steps_of("r"), "a|0|1|A;b|1|2|B;");  // renumbered by position
  EXPECT_EQ(one(hidden), hidden_before);
  EXPECT_EQ(sizes("r"), R"({"undo":0,"redo":1})");

  EXPECT_EQ(*edit_redo(db(), "r"), 1);
  EXPECT_EQ(one("SELECT title FROM recordings"), "new");
  EXPECT_EQ(steps_of("r"), "a|0|1|A2;");
  EXPECT_EQ(one(hidden), hidden_before);

  // A new change after an undo empties redo.
  EXPECT_EQ(*edit_undo(db(), "r"), 2);
  ASSERT_TRUE(push("r").ok());
  EXPECT_EQ(edit_redo(db(), "r").error(), "没有可恢复的操作");
  EXPECT_EQ(sizes("r"), R"({"undo":1,"redo":0})");
}

TEST_F(HistoryTest, EmptyStacksAndUnknownRecordings) {
  add_recording("r", "t");
  EXPECT_EQ(edit_undo(db(), "r").error(), "没有可撤销的操作");
  EXPECT_EQ(edit_redo(db(), "r").error(), "没有可恢复的操作");
  EXPECT_EQ(sizes("nobody"), R"({"undo":0,"redo":0})");
  EXPECT_EQ(push("nobody").error(), "读取录制标题失败: Query returned no rows");
  EXPECT_EQ(push_edit_snapshot(db(), "nobody").error(), "读取录制标题失败: Query returned no rows");
  EXPECT_EQ(sizes("nobody"), R"({"undo":0,"redo":0})");
}

TEST_F(HistoryTest, EmptyRecordingRestoresToNoSteps) {
  add_recording("r", "t");
  ASSERT_TRUE(push_edit_snapshot(db(), "r").ok());
  EXPECT_EQ(one("SELECT payload, step_count FROM edit_history"), R"({"title":"t","steps":[]}|0)");
  add_step("r", "a", 0, "A");
  EXPECT_EQ(*edit_undo(db(), "r"), 0);
  EXPECT_EQ(steps_of("r"), "");
  EXPECT_EQ(one("SELECT total_steps FROM recordings"), "0");
}

TEST_F(HistoryTest, FiftyFirstPushDropsTheOldestOfThatRecordingOnly) {
  add_recording("r", "t0");
  add_recording("other", "o");
  ASSERT_TRUE(push("other").ok());
  for (int i = 0; i < 51; ++i) {
    exec("UPDATE recordings SET title = 't" + std::to_string(i) + "' WHERE id = 'r'");
    ASSERT_TRUE(push("r").ok());
  }
  EXPECT_EQ(sizes("r"), R"({"undo":50,"redo":0})");
  EXPECT_EQ(sizes("other"), R"({"undo":1,"redo":0})");
  EXPECT_EQ(one("SELECT COUNT(*) FROM edit_history WHERE payload LIKE '{\"title\":\"t0\"%'"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM edit_history WHERE payload LIKE '{\"title\":\"t1\"%'"), "1");
}

TEST_F(HistoryTest, CorruptEntryStaysAndChangesNothing) {
  add_recording("r", "t");
  add_step("r", "a", 0, "A");
  ASSERT_TRUE(push("r").ok());
  exec(R"(INSERT INTO edit_history (id, recording_id, stack, payload) VALUES ('bad', 'r', 'undo', '{"title":"x"}'))");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(edit_undo(db(), "r").error(), "快照已损坏: missing field `steps`");
  EXPECT_EQ(sizes("r"), R"({"undo":2,"redo":0})");
  EXPECT_EQ(steps_of("r"), "a|0|1|A;");
}

TEST_F(HistoryTest, FailedRestoreLeavesBothStacksAsTheyWere) {
  add_recording("r", "t");
  // A snapshot step whose id belongs to another recording's row cannot be
  // inserted again.
  add_recording("other", "o");
  add_step("other", "taken", 0, "X");
  exec(
      R"(INSERT INTO edit_history (id, recording_id, stack, payload) VALUES ('e', 'r', 'undo', '{"title":"x","steps":[{"id":"taken","order_index":0,"step_number":1,"action_type":"","title":"","description":"","tip":"","screenshot_path":"","annotated_path":"","before_screenshot_path":"","timestamp":0,"is_variable":false,"param_name":""}]}'))");
  EXPECT_EQ(edit_undo(db(), "r").error().find("UNIQUE constraint failed"), 0u);
  EXPECT_EQ(sizes("r"), R"({"undo":1,"redo":0})");
  EXPECT_EQ(one("SELECT title FROM recordings WHERE id = 'r'"), "t");
}

TEST_F(HistoryTest, PathsOfRemovedFilesComeBackEmpty) {
  add_recording("r", "t");
  const std::string kept = shot("kept.jpg");
  const std::string gone = shot("gone.jpg");
  add_step("r", "a", 0, "A",
           "screenshot_path = '" + gone + "', annotated_path = '" + kept + "', before_screenshot_path = '" + gone +
               "', after_screenshot_path = '" + gone + "'");
  add_step("r", "b", 1, "B", "after_screenshot_path = ''");
  ASSERT_TRUE(push("r").ok());
  std::filesystem::remove(gone);
  ASSERT_TRUE(edit_undo(db(), "r").ok());
  EXPECT_EQ(rows("SELECT screenshot_path, annotated_path, before_screenshot_path, after_screenshot_path FROM steps "
                 "ORDER BY order_index"),
            (std::vector<std::string>{"|" + kept + "||~", "|||"}));
}

TEST_F(HistoryTest, StepFormPushesForTheStepsRecordingAndIgnoresUnknownSteps) {
  add_recording("r", "t");
  add_step("r", "a", 0, "A");
  auto guard = db().lock();
  push_undo_snapshot_for_step(**guard, "nobody");
  EXPECT_EQ(count_edit_history(**guard, "r", kUndoStack), 0);
  push_undo_snapshot_for_step(**guard, "a");
  EXPECT_EQ(count_edit_history(**guard, "r", kUndoStack), 1);
}

}  // namespace
}  // namespace sarvik::editor
