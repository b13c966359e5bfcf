#pragma once
// The undo and redo history of a recording: full copies of its title and
// step rows in the edit_history table, two stacks per recording, at most 50
// entries on each. None of these functions locks: the caller holds the
// connection (the shared one under its lock, or a job's own).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/steps_table.h"

namespace sarvik::editor {

inline constexpr std::int64_t kHistoryLimit = 50;
inline constexpr const char* kUndoStack = "undo";
inline constexpr const char* kRedoStack = "redo";

struct EditorSnapshot {
  std::string title;
  // Each step as a keyed object of every column but recording_id; the keys
  // after mouse_button came later and read as their column default when
  // missing, so that an undo or redo does not reset them.
  std::vector<db::StepRow> steps;

  bool operator==(const EditorSnapshot&) const = default;
};

const json::RecordReader<db::StepRow>& editor_snapshot_step_reader();
const json::RecordReader<EditorSnapshot>& editor_snapshot_reader();

// Compact JSON, keys in declared order, nulls written out.
std::string serialize_editor_snapshot(const EditorSnapshot& snapshot);
// Keys in any order, unknown keys ignored; the reader's message on failure.
Result<EditorSnapshot> deserialize_editor_snapshot(std::string_view text);

// The title ("读取录制标题失败: {}" when it cannot be read) and every step row
// in order_index order; rows that do not map are left out.
Result<EditorSnapshot> load_editor_snapshot(db::Connection& conn, const std::string& recording_id);

// Replaces the recording's step rows by the snapshot's, numbered by position,
// and sets its title and total_steps, all or nothing. Paths whose files are
// gone come back empty (after_screenshot_path as NULL). Gives the step count.
Result<std::int64_t> restore_editor_snapshot(db::Connection& conn, const std::string& recording_id,
                                             const EditorSnapshot& snapshot);

// Records the current state on the undo stack and empties the redo stack.
Result<void> push_undo_snapshot(db::Connection& conn, const std::string& recording_id);
// push_undo_snapshot for the step's recording; every failure is ignored.
void push_undo_snapshot_for_step(db::Connection& conn, const std::string& step_id);

Result<void> trim_edit_history(db::Connection& conn, const std::string& recording_id, std::string_view stack);
// 0 when the count cannot be read.
std::int64_t count_edit_history(db::Connection& conn, const std::string& recording_id, std::string_view stack);

// Undo (source "undo", target "redo") or redo (the other way round): the
// current state goes onto the target stack, the newest source entry is
// written back and taken off its stack, all in one savepoint. Gives the
// restored step count.
Result<std::int64_t> restore_from_history(db::Connection& conn, const std::string& recording_id,
                                          std::string_view source, std::string_view target);

}  // namespace sarvik::editor
