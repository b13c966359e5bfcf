#include "editor/history.h"

#include <filesystem>
#include <utility>

#include "core/json_text.h"
#include "core/json_write.h"
#include "core/uuid.h"

namespace sarvik::editor {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSavepointName = "sarvik_editor";

json::OrderedValue step_to_json(const EditorSnapshotStep& s) {
  json::OrderedValue o = json::OrderedValue::object();
  o["id"] = s.id;
  o["order_index"] = s.order_index;
  o["step_number"] = s.step_number;
  o["action_type"] = s.action_type;
  o["title"] = s.title;
  o["description"] = s.description;
  o["tip"] = s.tip;
  o["screenshot_path"] = s.screenshot_path;
  o["annotated_path"] = s.annotated_path;
  o["before_screenshot_path"] = s.before_screenshot_path;
  o["after_screenshot_path"] = json::nullable(s.after_screenshot_path);
  o["x"] = json::nullable(s.x);
  o["y"] = json::nullable(s.y);
  o["crop_w"] = json::nullable(s.crop_w);
  o["crop_h"] = json::nullable(s.crop_h);
  o["timestamp"] = s.timestamp;
  o["window_title"] = json::nullable(s.window_title);
  o["is_variable"] = s.is_variable;
  o["param_name"] = s.param_name;
  o["mouse_button"] = s.mouse_button;
  o["hotkey_combo"] = s.hotkey_combo;
  o["uia_anchor"] = s.uia_anchor;
  o["start_x"] = json::nullable(s.start_x);
  o["start_y"] = json::nullable(s.start_y);
  o["end_x"] = json::nullable(s.end_x);
  o["end_y"] = json::nullable(s.end_y);
  o["scroll_delta"] = json::nullable(s.scroll_delta);
  o["created_at"] = json::nullable(s.created_at);
  return o;
}

Result<EditorSnapshotStep> read_snapshot_row(const db::Statement& row) {
  EditorSnapshotStep s;
  SARVIK_ASSIGN_OR_RETURN(s.id, row.text(0));
  SARVIK_ASSIGN_OR_RETURN(s.order_index, row.i32(1));
  SARVIK_ASSIGN_OR_RETURN(s.step_number, row.i32(2));
  SARVIK_ASSIGN_OR_RETURN(s.action_type, row.text(3));
  SARVIK_ASSIGN_OR_RETURN(s.title, row.text(4));
  SARVIK_ASSIGN_OR_RETURN(s.description, row.text(5));
  SARVIK_ASSIGN_OR_RETURN(s.tip, row.text(6));
  SARVIK_ASSIGN_OR_RETURN(s.screenshot_path, row.text(7));
  SARVIK_ASSIGN_OR_RETURN(s.annotated_path, row.text(8));
  SARVIK_ASSIGN_OR_RETURN(s.before_screenshot_path, row.text(9));
  SARVIK_ASSIGN_OR_RETURN(s.after_screenshot_path, row.optional_text(10));
  SARVIK_ASSIGN_OR_RETURN(s.x, row.optional_i32(11));
  SARVIK_ASSIGN_OR_RETURN(s.y, row.optional_i32(12));
  SARVIK_ASSIGN_OR_RETURN(s.crop_w, row.optional_i32(13));
  SARVIK_ASSIGN_OR_RETURN(s.crop_h, row.optional_i32(14));
  SARVIK_ASSIGN_OR_RETURN(s.timestamp, row.i64(15));
  SARVIK_ASSIGN_OR_RETURN(s.window_title, row.optional_text(16));
  SARVIK_ASSIGN_OR_RETURN(std::int64_t is_variable, row.i64(17));
  s.is_variable = is_variable != 0;
  SARVIK_ASSIGN_OR_RETURN(s.param_name, row.text(18));
  SARVIK_ASSIGN_OR_RETURN(auto mouse_button, row.optional_text(19));
  s.mouse_button = mouse_button.value_or("");
  SARVIK_ASSIGN_OR_RETURN(auto hotkey_combo, row.optional_text(20));
  s.hotkey_combo = hotkey_combo.value_or("");
  SARVIK_ASSIGN_OR_RETURN(auto uia_anchor, row.optional_text(21));
  s.uia_anchor = uia_anchor.value_or("");
  SARVIK_ASSIGN_OR_RETURN(s.start_x, row.optional_i32(22));
  SARVIK_ASSIGN_OR_RETURN(s.start_y, row.optional_i32(23));
  SARVIK_ASSIGN_OR_RETURN(s.end_x, row.optional_i32(24));
  SARVIK_ASSIGN_OR_RETURN(s.end_y, row.optional_i32(25));
  SARVIK_ASSIGN_OR_RETURN(s.scroll_delta, row.optional_i32(26));
  SARVIK_ASSIGN_OR_RETURN(s.created_at, row.optional_text(27));
  return s;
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

const json::RecordReader<EditorSnapshotStep>& editor_snapshot_step_reader() {
  using S = EditorSnapshotStep;
  static const json::RecordReader<S> reader("EditorSnapshotStep",
                                            {
                                                json::field("id", &S::id),
                                                json::field("order_index", &S::order_index),
                                                json::field("step_number", &S::step_number),
                                                json::field("action_type", &S::action_type),
                                                json::field("title", &S::title),
                                                json::field("description", &S::description),
                                                json::field("tip", &S::tip),
                                                json::field("screenshot_path", &S::screenshot_path),
                                                json::field("annotated_path", &S::annotated_path),
                                                json::field("before_screenshot_path", &S::before_screenshot_path),
                                                json::field("after_screenshot_path", &S::after_screenshot_path),
                                                json::field("x", &S::x),
                                                json::field("y", &S::y),
                                                json::field("crop_w", &S::crop_w),
                                                json::field("crop_h", &S::crop_h),
                                                json::field("timestamp", &S::timestamp),
                                                json::field("window_title", &S::window_title),
                                                json::field("is_variable", &S::is_variable),
                                                json::field("param_name", &S::param_name),
                                                json::trailing_field("mouse_button", &S::mouse_button),
                                                json::trailing_field("hotkey_combo", &S::hotkey_combo),
                                                json::trailing_field("uia_anchor", &S::uia_anchor),
                                                json::field("start_x", &S::start_x),
                                                json::field("start_y", &S::start_y),
                                                json::field("end_x", &S::end_x),
                                                json::field("end_y", &S::end_y),
                                                json::field("scroll_delta", &S::scroll_delta),
                                                json::field("created_at", &S::created_at),
                                            });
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
  for (const auto& step : snapshot.steps) steps.push_back(step_to_json(step));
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
  SARVIK_ASSIGN_OR_RETURN(
      db::Statement rows,
      conn.prepare_cached("SELECT id, order_index, step_number, action_type, title, description, tip, "
                          "screenshot_path, annotated_path, before_screenshot_path, after_screenshot_path, x, y, "
                          "crop_w, crop_h, timestamp, window_title, is_variable, param_name, mouse_button, "
                          "hotkey_combo, uia_anchor, start_x, start_y, end_x, end_y, scroll_delta, created_at "
                          "FROM steps WHERE recording_id = ?1 ORDER BY order_index ASC"));
  SARVIK_TRY(rows.bind(1, recording_id));
  for (;;) {
    auto more = rows.step();
    if (!more || !*more) break;  // a stepping error ends the list where it is
    if (auto step = read_snapshot_row(rows)) snapshot.steps.push_back(std::move(step).value());
  }
  return snapshot;
}

Result<std::int64_t> restore_editor_snapshot(db::Connection& conn, const std::string& recording_id,
                                             const EditorSnapshot& snapshot) {
  SARVIK_ASSIGN_OR_RETURN(Savepoint savepoint, Savepoint::begin(conn));
  {
    SARVIK_ASSIGN_OR_RETURN(db::Statement clear, conn.prepare_cached("DELETE FROM steps WHERE recording_id = ?1"));
    SARVIK_TRY(clear.bind(1, recording_id));
    SARVIK_TRY(clear.run());
  }
  std::int32_t position = 0;
  for (const auto& step : snapshot.steps) {
    auto checked = [](const std::string& path) { return file_is_gone(path) ? std::string() : path; };
    std::optional<std::string> after = step.after_screenshot_path;
    if (after && file_is_gone(*after)) after.reset();
    SARVIK_ASSIGN_OR_RETURN(
        db::Statement insert,
        conn.prepare_cached(
            "INSERT INTO steps (id, recording_id, order_index, step_number, action_type, title, description, tip, "
            "screenshot_path, annotated_path, before_screenshot_path, after_screenshot_path, x, y, crop_w, crop_h, "
            "timestamp, window_title, is_variable, param_name, mouse_button, hotkey_combo, uia_anchor, start_x, "
            "start_y, end_x, end_y, scroll_delta, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,"
            "?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,?25,?26,?27,?28,COALESCE(?29, datetime('now')))"));
    SARVIK_TRY(insert.bind_all(step.id, recording_id, position, position + 1, step.action_type, step.title,
                               step.description, step.tip, checked(step.screenshot_path), checked(step.annotated_path),
                               checked(step.before_screenshot_path), after, step.x, step.y, step.crop_w, step.crop_h,
                               step.timestamp, step.window_title, std::int64_t(step.is_variable ? 1 : 0),
                               step.param_name, step.mouse_button, step.hotkey_combo, step.uia_anchor, step.start_x,
                               step.start_y, step.end_x, step.end_y, step.scroll_delta, step.created_at));
    SARVIK_TRY(insert.run());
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
  SARVIK_ASSIGN_OR_RETURN(Savepoint savepoint, Savepoint::begin(conn));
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

Result<Savepoint> Savepoint::begin(db::Connection& conn) {
  SARVIK_TRY(conn.execute_batch(std::string("SAVEPOINT ") + kSavepointName));
  return Savepoint(conn);
}

Savepoint::~Savepoint() {
  if (!conn_) return;
  (void)conn_->execute_batch(std::string("ROLLBACK TO ") + kSavepointName + "; RELEASE " + kSavepointName);
}

Result<void> Savepoint::release() {
  auto released = conn_->execute_batch(std::string("RELEASE ") + kSavepointName);
  if (!released) return released;  // the destructor rolls back
  conn_ = nullptr;
  return {};
}

}  // namespace sarvik::editor
