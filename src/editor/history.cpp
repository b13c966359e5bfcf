#include "editor/history.h"

#include <filesystem>
#include <utility>

#include "core/json_text.h"
#include "core/json_write.h"
#include "core/uuid.h"

namespace sarvik::editor {

namespace fs = std::filesystem;

namespace {

// The keys of a step in the stored history, in their written order.
const std::vector<std::string_view>& history_keys() {
  static const std::vector<std::string_view> keys = {
      "id",           "order_index", "step_number", "action_type",  "title",      "description",
      "tip",          "screenshot_path", "annotated_path", "before_screenshot_path", "after_screenshot_path",
      "x",            "y",           "crop_w",      "crop_h",       "timestamp",  "window_title",
      "is_variable",  "param_name",  "mouse_button", "hotkey_combo", "uia_anchor", "start_x",
      "start_y",      "end_x",       "end_y",       "scroll_delta", "created_at"};
  return keys;
}

// A path whose file is gone cannot be shown; keeping it would point the
// editor at nothing.
bool file_is_gone(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return ec || !fs::exists(status);
}

Result<void> insert_history_entry(db::Connection& conn, const std::string& recording_id, std::string_view stack,
                                  const EditorSnapshot& snapshot) {
  SARVIK_ASSIGN_OR_RETURN(
      db::Statement insert,
      conn.prepare_cached(
          "INSERT INTO edit_history (id, recording_id, stack, payload, step_count) VALUES (?1, ?2, ?3, ?4, ?5)"));
  SARVIK_TRY(insert.bind_all(new_uuid_v4(), recording_id, std::string(stack), serialize_editor_snapshot(snapshot),
                             static_cast<std::int64_t>(snapshot.steps.size())));
  return insert.run();
}

}  // namespace

const json::RecordReader<db::StepRow>& editor_snapshot_step_reader() {
  static const json::RecordReader<db::StepRow> reader = [] {
    std::vector<json::FieldSpec<db::StepRow>> fields;
    for (std::string_view key : history_keys()) {
      const bool later = key == "mouse_button" || key == "hotkey_combo" || key == "uia_anchor";
      fields.push_back(later ? db::step_json_field(key, json::Presence::trailing) : db::step_json_field(key));
    }
    return db::step_json_reader("EditorSnapshotStep", std::move(fields));
  }();
  return reader;
}

const json::RecordReader<EditorSnapshot>& editor_snapshot_reader() {
  static const json::RecordReader<EditorSnapshot> reader(
      "EditorSnapshot",
      {
          json::field("title", &EditorSnapshot::title),
          json::FieldSpec<EditorSnapshot>{"steps", json::Presence::required,
                                          [](EditorSnapshot& r, const json::Value& v) -> Result<void> {
                                            SARVIK_ASSIGN_OR_RETURN(
                                                r.steps, json::read_record_list(v, editor_snapshot_step_reader()));
                                            return {};
                                          }},
      });
  return reader;
}

std::string serialize_editor_snapshot(const EditorSnapshot& snapshot) {
  json::OrderedValue o = json::OrderedValue::object();
  o["title"] = snapshot.title;
  json::OrderedValue steps = json::OrderedValue::array();
  for (const auto& step : snapshot.steps) steps.push_back(db::step_json_object(step, history_keys()));
  o["steps"] = std::move(steps);
  return json::write(o);
}

Result<EditorSnapshot> deserialize_editor_snapshot(std::string_view text) {
  SARVIK_ASSIGN_OR_RETURN(json::Value value, json::parse_strict(text));
  return editor_snapshot_reader().read(value);
}

Result<EditorSnapshot> load_editor_snapshot(db::Connection& conn, const std::string& recording_id) {
  EditorSnapshot snapshot;
  {
    auto title = [&]() -> Result<std::string> {
      SARVIK_ASSIGN_OR_RETURN(db::Statement stmt, conn.prepare_cached("SELECT title FROM recordings WHERE id = ?1"));
      SARVIK_TRY(stmt.bind(1, recording_id));
      SARVIK_ASSIGN_OR_RETURN(bool found, stmt.step());
      if (!found) return error(db::kNoRowsText);
      return stmt.text(0);
    }();
    if (!title) return error("读取录制标题失败: " + title.error());
    snapshot.title = std::move(title).value();
  }
  SARVIK_ASSIGN_OR_RETURN(snapshot.steps,
                          db::load_steps(conn, recording_id, db::StepRead::strict, db::BadRows::skip));
  // The stored entry names no recording: a restore writes the target's id.
  for (auto& step : snapshot.steps) step.recording_id.clear();
  return snapshot;
}

Result<std::int64_t> restore_editor_snapshot(db::Connection& conn, const std::string& recording_id,
                                             const EditorSnapshot& snapshot) {
  SARVIK_ASSIGN_OR_RETURN(db::Savepoint savepoint, db::Savepoint::begin(conn));
  {
    SARVIK_ASSIGN_OR_RETURN(db::Statement clear, conn.prepare_cached("DELETE FROM steps WHERE recording_id = ?1"));
    SARVIK_TRY(clear.bind(1, recording_id));
    SARVIK_TRY(clear.run());
  }
  std::int32_t position = 0;
  for (const auto& step : snapshot.steps) {
    auto checked = [](const std::string& path) { return file_is_gone(path) ? std::string() : path; };
    db::StepRow row = step;
    row.recording_id = recording_id;
    row.order_index = position;
    row.step_number = position + 1;
    row.screenshot_path = checked(step.screenshot_path);
    row.annotated_path = checked(step.annotated_path);
    row.before_screenshot_path = checked(step.before_screenshot_path);
    if (row.after_screenshot_path && file_is_gone(*row.after_screenshot_path)) row.after_screenshot_path.reset();
    SARVIK_TRY(db::insert_step(conn, row));
    ++position;
  }
  {
    SARVIK_ASSIGN_OR_RETURN(
        db::Statement update,
        conn.prepare_cached(
            "UPDATE recordings SET title = ?1, total_steps = ?2, updated_at = datetime('now') WHERE id = ?3"));
    SARVIK_TRY(update.bind_all(snapshot.title, position, recording_id));
    SARVIK_TRY(update.run());
  }
  SARVIK_TRY(savepoint.release());
  return static_cast<std::int64_t>(snapshot.steps.size());
}

Result<void> push_undo_snapshot(db::Connection& conn, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(EditorSnapshot snapshot, load_editor_snapshot(conn, recording_id));
  SARVIK_TRY(insert_history_entry(conn, recording_id, kUndoStack, snapshot));
  {
    SARVIK_ASSIGN_OR_RETURN(db::Statement clear,
                            conn.prepare_cached("DELETE FROM edit_history WHERE recording_id = ?1 AND stack = 'redo'"));
    SARVIK_TRY(clear.bind(1, recording_id));
    SARVIK_TRY(clear.run());
  }
  return trim_edit_history(conn, recording_id, kUndoStack);
}

void push_undo_snapshot_for_step(db::Connection& conn, const std::string& step_id) {
  auto stmt = conn.prepare_cached("SELECT recording_id FROM steps WHERE id = ?1");
  if (!stmt || !stmt->bind(1, step_id)) return;
  auto found = stmt->step();
  if (!found || !*found) return;
  auto recording_id = stmt->text(0);
  if (!recording_id) return;
  // The statement goes back to the cache before the push reuses it.
  *stmt = db::Statement();
  (void)push_undo_snapshot(conn, *recording_id);
}

Result<void> trim_edit_history(db::Connection& conn, const std::string& recording_id, std::string_view stack) {
  SARVIK_ASSIGN_OR_RETURN(
      db::Statement trim,
      conn.prepare_cached("DELETE FROM edit_history WHERE recording_id = ?1 AND stack = ?2 AND id NOT IN (SELECT id "
                          "FROM edit_history WHERE recording_id = ?1 AND stack = ?2 ORDER BY rowid DESC LIMIT ?3)"));
  SARVIK_TRY(trim.bind_all(recording_id, std::string(stack), kHistoryLimit));
  return trim.run();
}

std::int64_t count_edit_history(db::Connection& conn, const std::string& recording_id, std::string_view stack) {
  auto stmt = conn.prepare_cached("SELECT COUNT(*) FROM edit_history WHERE recording_id = ?1 AND stack = ?2");
  if (!stmt || !stmt->bind_all(recording_id, std::string(stack))) return 0;
  auto found = stmt->step();
  if (!found || !*found) return 0;
  auto count = stmt->i64(0);
  return count ? *count : 0;
}

Result<std::int64_t> restore_from_history(db::Connection& conn, const std::string& recording_id,
                                          std::string_view source, std::string_view target) {
  std::string entry_id, payload;
  {
    auto newest = [&]() -> Result<bool> {
      SARVIK_ASSIGN_OR_RETURN(db::Statement stmt,
                              conn.prepare_cached("SELECT id, payload FROM edit_history WHERE recording_id = ?1 AND "
                                                  "stack = ?2 ORDER BY rowid DESC LIMIT 1"));
      SARVIK_TRY(stmt.bind_all(recording_id, std::string(source)));
      SARVIK_ASSIGN_OR_RETURN(bool found, stmt.step());
      if (!found) return false;
      SARVIK_ASSIGN_OR_RETURN(entry_id, stmt.text(0));
      SARVIK_ASSIGN_OR_RETURN(payload, stmt.text(1));
      return true;
    }();
    if (!newest || !*newest) return error(source == kUndoStack ? "没有可撤销的操作" : "没有可恢复的操作");
  }
  auto taken = deserialize_editor_snapshot(payload);
  if (!taken) return error("快照已损坏: " + taken.error());
  SARVIK_ASSIGN_OR_RETURN(EditorSnapshot current, load_editor_snapshot(conn, recording_id));

  // All or nothing: a failed restore must not leave the current state on the
  // target stack while the taken entry stays on the source stack.
  SARVIK_ASSIGN_OR_RETURN(db::Savepoint savepoint, db::Savepoint::begin(conn));
  SARVIK_TRY(insert_history_entry(conn, recording_id, target, current));
  SARVIK_TRY(trim_edit_history(conn, recording_id, target));
  SARVIK_ASSIGN_OR_RETURN(std::int64_t restored, restore_editor_snapshot(conn, recording_id, *taken));
  {
    SARVIK_ASSIGN_OR_RETURN(db::Statement drop, conn.prepare_cached("DELETE FROM edit_history WHERE id = ?1"));
    SARVIK_TRY(drop.bind(1, entry_id));
    SARVIK_TRY(drop.run());
  }
  SARVIK_TRY(savepoint.release());
  return restored;
}

}  // namespace sarvik::editor
