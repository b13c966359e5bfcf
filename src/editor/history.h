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

namespace sarvik::editor {

inline constexpr std::int64_t kHistoryLimit = 50;
inline constexpr const char* kUndoStack = "undo";
inline constexpr const char* kRedoStack = "redo";

// One step row. The keys after mouse_button keep the columns the editor does
// not show, so that an undo or redo does not reset them; each reads as its
// column default when missing.
struct EditorSnapshotStep {
  std::string id;
  std::int32_t order_index = 0;
  std::int32_t step_number = 0;
  std::string action_type;
  std::string title;
  std::string description;
  std::string tip;
  std::string screenshot_path;
  std::string annotated_path;
  std::string before_screenshot_path;
  std::optional<std::string> after_screenshot_path;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> crop_w;
  std::optional<std::int32_t> crop_h;
  std::int64_t timestamp = 0;
  std::optional<std::string> window_title;
  bool is_variable = false;
  std::string param_name;
  std::string mouse_button;
  std::string hotkey_combo;
  std::string uia_anchor;
  std::optional<std::int32_t> start_x;
  std::optional<std::int32_t> start_y;
  std::optional<std::int32_t> end_x;
  std::optional<std::int32_t> end_y;
  std::optional<std::int32_t> scroll_delta;
  std::optional<std::string> created_at;  // none: the column default, now

  bool operator==(const EditorSnapshotStep&) const = default;
};

struct EditorSnapshot {
  std::string title;
  std::vector<EditorSnapshotStep> steps;

  bool operator==(const EditorSnapshot&) const = default;
};

const json::RecordReader<EditorSnapshotStep>& editor_snapshot_step_reader();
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

// A savepoint: works alone (as a deferred transaction) and inside a
// transaction the caller opened. Rolled back when dropped unreleased. Errors
// are SQLite's messages.
class Savepoint {
 public:
  static Result<Savepoint> begin(db::Connection& conn);
  Savepoint(Savepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> release();

 private:
  explicit Savepoint(db::Connection& conn) : conn_(&conn) {}
  db::Connection* conn_;
};

}  // namespace sarvik::editor
