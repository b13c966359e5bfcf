#include <gtest/gtest.h>

#include "editor/editor_fixture.h"
#include "editor/merge.h"

namespace sarvik::editor {
namespace {

class MergeSnapshotTest : public testing::EditorTest {
 protected:
  MergeSnapshotTest() {
    add_recording("r", "R");
    add_step("r", "a", 0, "A", "action_type = 'click', x = 1, y = 2, timestamp = 10");
    add_step("r", "b", 1, "B", "action_type = 'type', x = 3, y = 4, timestamp = 20");
  }
  Result<void> save() {
    auto guard = db().lock();
    return save_merge_snapshot(**guard, "r");
  }
  Result<std::uint64_t> apply(const std::vector<MergeGroup>& groups, const std::vector<std::string>& removed = {}) {
    auto guard = db().lock();
    return apply_merge_plan(**guard, "r", groups, removed, true);
  }
};

TEST_F(MergeSnapshotTest, PayloadHoldsTheFifteenFieldsThenTheOtherColumns) {
  exec("UPDATE steps SET window_title = NULL WHERE id = 'b'");
  ASSERT_TRUE(save().ok());
  const std::string payload = one("SELECT payload FROM step_snapshots");
  const std::string fifteen = "[[\"a\",\"click\",\"A\",\"\",\"\",\"\",\"\",\"\",null,1,2,null,null,10,\"w\",";
  EXPECT_EQ(payload.substr(0, fifteen.size()), fifteen);
  EXPECT_EQ(one("SELECT kind, step_count FROM step_snapshots"), "merge|2");
  auto rows = deserialize_merge_snapshot(payload);
  ASSERT_TRUE(rows.ok()) << rows.error();
  EXPECT_EQ((*rows)[1].window_title, "");
}

TEST_F(MergeSnapshotTest, UnreadablePayloadsAreRefused) {
  const std::string fifteen = "\"a\",\"t\",\"\",\"\",\"\",\"\",\"\",\"\",null,null,null,null,null,1,";
  for (const std::string& payload : {"[[" + fifteen + "null]]", "[[" + fifteen.substr(0, fifteen.size() - 3) + "]]",
                                     std::string("{}"), std::string("[{\"id\":\"a\"}]")}) {
    EXPECT_FALSE(deserialize_merge_snapshot(payload).ok()) << payload;
  }
  EXPECT_TRUE(deserialize_merge_snapshot("[[" + fifteen + "\"w\"]]").ok());
  exec("INSERT INTO step_snapshots (id, recording_id, payload) VALUES ('s', 'r', '[[" + fifteen + "null]]')");
  auto undone = undo_last_merge(db(), "r");
  ASSERT_FALSE(undone.ok());
  EXPECT_EQ(undone.error().rfind("快照已损坏，无法撤销: ", 0), 0u) << undone.error();
  EXPECT_EQ(one("SELECT COUNT(*) FROM step_snapshots"), "1");
}

TEST_F(MergeSnapshotTest, KeepsThreeAndUndoesNewestFirstWithinOneSecond) {
  EXPECT_FALSE(*can_undo_merge(db(), "r"));
  for (int i = 0; i < 4; ++i) {
    exec("UPDATE steps SET title = 'v" + std::to_string(i) + "' WHERE id = 'a'");
    ASSERT_TRUE(save().ok());
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM step_snapshots"), "3");
  EXPECT_TRUE(*can_undo_merge(db(), "r"));
  for (const char* title : {"v3", "v2", "v1"}) {
    auto undone = undo_last_merge(db(), "r");
    ASSERT_TRUE(undone.ok()) << undone.error();
    EXPECT_EQ(*undone, 2);
    EXPECT_EQ(one("SELECT title FROM steps WHERE id = 'a'"), title);
  }
  auto none = undo_last_merge(db(), "r");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "没有可撤销的精简记录");
  EXPECT_FALSE(*can_undo_merge(db(), "r"));
}

TEST_F(MergeSnapshotTest, UndoRestoresEveryColumnAndTheNumbering) {
  exec(
      "UPDATE steps SET hotkey_combo = 'Ctrl+C', uia_anchor = 'btn', start_x = 1, start_y = 2, end_x = 3, end_y = 4, "
      "scroll_delta = -5, is_variable = 1, param_name = 'p', mouse_button = 'right', tip = 't', "
      "before_screenshot_path = 'b.png', after_screenshot_path = 'a.png', crop_w = 7, crop_h = 8 WHERE id = 'a'");
  const std::string columns =
      "SELECT id, order_index, step_number, action_type, title, description, tip, screenshot_path, annotated_path, "
      "before_screenshot_path, after_screenshot_path, x, y, crop_w, crop_h, timestamp, window_title, hotkey_combo, "
      "uia_anchor, start_x, start_y, end_x, end_y, scroll_delta, is_variable, param_name, mouse_button FROM steps "
      "ORDER BY order_index";
  const auto before = rows(columns);
  auto merged = apply({{{"a", "b"}, std::nullopt, std::string("T")}});
  ASSERT_TRUE(merged.ok()) << merged.error();
  add_step("r", "later", 5, "L");
  auto undone = undo_last_merge(db(), "r");
  ASSERT_TRUE(undone.ok()) << undone.error();
  EXPECT_EQ(*undone, 2);
  EXPECT_EQ(rows(columns), before);
  EXPECT_EQ(one("SELECT total_steps FROM recordings"), "2");
}

TEST_F(MergeSnapshotTest, EmptyRecordingSnapshotUndoesToNothing) {
  exec("DELETE FROM steps");
  ASSERT_TRUE(save().ok());
  EXPECT_EQ(one("SELECT payload, step_count FROM step_snapshots"), "[]|0");
  add_step("r", "x", 0, "X");
  EXPECT_EQ(*undo_last_merge(db(), "r"), 0);
  EXPECT_EQ(one("SELECT COUNT(*) FROM steps"), "0");
}

TEST_F(MergeSnapshotTest, FailedUndoChangesNothing) {
  ASSERT_TRUE(save().ok());
  exec("DELETE FROM recordings WHERE id = 'r'");
  auto undone = undo_last_merge(db(), "r");
  EXPECT_FALSE(undone.ok());
  EXPECT_EQ(one("SELECT COUNT(*) FROM step_snapshots"), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM steps"), "0");
}

}  // namespace
}  // namespace sarvik::editor
