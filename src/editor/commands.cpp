#include "editor/commands.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "core/base64.h"
#include "core/image_codec.h"
#include "core/json_read.h"
#include "core/logs.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/recordings.h"
#include "db/screenshot_store.h"
#include "db/screenshot_thumbnails.h"
#include "editor/history.h"
#include "editor/replace.h"

namespace sarvik::editor {

namespace fs = std::filesystem;
using db::Connection;
using db::Statement;

void to_json(json::OrderedValue& out, const RecordingWithSteps& value) { out = serialize_recording_with_steps(value); }
void to_json(json::OrderedValue& out, const StepDto& value) { out = serialize_step_dto(value); }
void to_json(json::OrderedValue& out, const ReplaceResult& value) { out = serialize_replace_result(value); }
void to_json(json::OrderedValue& out, const EditHistorySizes& value) { out = serialize_edit_history_sizes(value); }

namespace {

// The first column of the first row, as text; "Query returned no rows" when
// there is none.
Result<std::string> query_single_text(Connection& conn, const std::string& sql, const std::string& param) {
  SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached(sql));
  SARVIK_TRY(stmt.bind(1, param));
  SARVIK_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return error(db::kNoRowsText);
  return stmt.text(0);
}

Result<std::int64_t> query_single_count(Connection& conn, const std::string& sql, const std::string& param) {
  SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached(sql));
  SARVIK_TRY(stmt.bind(1, param));
  SARVIK_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return error(db::kNoRowsText);
  return stmt.i64(0);
}

template <class... Args>
Result<void> run_statement(Connection& conn, const std::string& sql, const Args&... args) {
  SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached(sql));
  SARVIK_TRY(stmt.bind_all(args...));
  return stmt.run();
}

// The text of the commands that name a step that is not there.
Result<void> step_exists(Connection& conn, const std::string& step_id) {
  SARVIK_ASSIGN_OR_RETURN(std::int64_t n,
                          query_single_count(conn, "SELECT COUNT(*) FROM steps WHERE id = ?1", step_id));
  if (n == 0) return error("Step not found: " + json::echoed(step_id));
  return {};
}

// A crop of negative width or height is no rectangle; the pictures and the
// export would draw it mirrored or not at all.
Result<void> crop_sizes_valid(std::optional<std::int32_t> w, std::optional<std::int32_t> h) {
  for (const auto& [name, size] : {std::pair{"cropW", w}, std::pair{"cropH", h}})
    if (size && *size < 0)
      return error("invalid " + std::string(name) + " " + std::to_string(*size) + ": must not be negative");
  return {};
}

// The image column of crop and delete; only these two names ever reach SQL.
const char* image_column(bool is_after) { return is_after ? "screenshot_path" : "before_screenshot_path"; }

Result<void> write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) return error(std::error_code(errno ? errno : EIO, std::generic_category()).message());
  return {};
}

// Writes the bytes into a fresh file of the screenshot folder; the empty
// file that reserved the name goes again when the write fails.
Result<std::string> write_new_screenshot(db::ScreenshotStore& store, std::string_view kind,
                                         const std::vector<std::uint8_t>& bytes, const std::string& failure_prefix) {
  const fs::path path = store.reserve(kind);
  errno = 0;
  if (auto written = write_file(path, bytes); !written) {
    std::error_code ec;
    fs::remove(path, ec);
    return error(failure_prefix + written.error());
  }
  return path.string();
}

// Stored under a `.jpg` name, shown by the page and decoded by every export:
// only a whole JPEG or PNG, every row of which decodes and whose size is
// within the picture limits, is taken in. `what` names the picture in the
// refusal.
Result<void> check_picture(const std::vector<std::uint8_t>& bytes, const std::string& what) {
  auto whole = codec::check_whole_picture(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (whole) return {};
  if (whole.error().starts_with("picture too large")) return error(what + ": " + whole.error());
  return error(what + " is not a JPEG or PNG picture");
}

Result<std::vector<std::uint8_t>> decode_image(const std::string& text) {
  auto bytes = base64::decode(text);
  if (!bytes) return error("Base64 decode failed: " + bytes.error());
  return bytes;
}

// Removes a screenshot file once no step row names it: typing and key steps
// share one file between two of their columns, and a file outside the
// screenshot folder is not the program's to remove.
void remove_unreferenced_screenshot(Connection& conn, const db::ScreenshotStore& store, const std::string& path) {
  if (!store.holds(path)) return;
  auto still_named = query_single_count(conn,
                                        "SELECT COUNT(*) FROM steps WHERE screenshot_path = ?1 OR annotated_path = ?1 "
                                        "OR before_screenshot_path = ?1 OR after_screenshot_path = ?1",
                                        path);
  if (!still_named || *still_named != 0) return;  // unsure or used: keep it
  std::error_code ec;
  fs::remove(path, ec);
}

Result<RecordingDto> query_recording_for_load(Connection& conn, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(
      Statement stmt, conn.prepare_cached("SELECT id, title, app_name, target_app, status, total_steps, duration_secs, "
                                          "created_at, updated_at FROM recordings WHERE id = ?1"));
  SARVIK_TRY(stmt.bind(1, id));
  SARVIK_ASSIGN_OR_RETURN(bool found, stmt.step());
  if (!found) return error(db::kNoRowsText);
  RecordingDto r;
  SARVIK_ASSIGN_OR_RETURN(r.id, stmt.text(0));
  SARVIK_ASSIGN_OR_RETURN(r.title, stmt.text(1));
  SARVIK_ASSIGN_OR_RETURN(r.app_name, stmt.text(2));
  SARVIK_ASSIGN_OR_RETURN(auto target_app, stmt.optional_text(3));
  r.target_app = target_app.value_or("");
  SARVIK_ASSIGN_OR_RETURN(r.status, stmt.text(4));
  SARVIK_ASSIGN_OR_RETURN(r.total_steps, stmt.i32(5));
  SARVIK_ASSIGN_OR_RETURN(r.duration_secs, stmt.i32(6));
  SARVIK_ASSIGN_OR_RETURN(r.created_at, stmt.text(7));
  SARVIK_ASSIGN_OR_RETURN(r.updated_at, stmt.text(8));
  return r;
}

}  // namespace

std::optional<std::string> read_step_image_base64(const std::string& path) {
  std::string bytes;
  if (!paths::read_stored_file(path, kMaxScreenshotBytes, bytes)) return std::nullopt;
  return base64::encode(bytes);
}

namespace {

// The recording and its step rows, read under the lock, which goes again
// before any picture is read.
Result<RecordingWithSteps> load_recording_rows(db::DbState& db, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  RecordingWithSteps out;
  auto recording = query_recording_for_load(conn, id);
  if (!recording) return error("Recording not found: " + recording.error());
  out.recording = std::move(recording).value();
  SARVIK_ASSIGN_OR_RETURN(std::vector<db::StepRow> rows, db::load_steps(conn, id));
  out.steps.reserve(rows.size());
  for (auto& row : rows) out.steps.push_back(step_dto_from_row(std::move(row)));
  return out;
}

const std::string* picture_path(const StepDto& step, Picture picture) {
  switch (picture) {
    case Picture::screenshot: return &step.screenshot_path;
    case Picture::after: return step.after_screenshot_path ? &*step.after_screenshot_path : nullptr;
    case Picture::before: break;
  }
  return &step.before_screenshot_path;
}

}  // namespace

Result<RecordingWithSteps> load_recording(db::DbState& db, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(RecordingWithSteps out, load_recording_rows(db, id));
  for (auto& step : out.steps) {
    step.screenshot_base64 = read_step_image_base64(step.screenshot_path);
    step.before_screenshot_base64 = read_step_image_base64(step.before_screenshot_path);
    if (step.after_screenshot_path) step.after_screenshot_base64 = read_step_image_base64(*step.after_screenshot_path);
  }
  return out;
}

namespace {

// A load reply on its way out: the text around the pictures, written at once
// (a few hundred bytes a step), and the places where each picture goes. The
// pictures are read and encoded one at a time while the reply is sent, so a
// recording of hundreds of megabytes never lies in memory whole.
struct LoadReplyPieces {
  struct Hole {
    std::size_t at;
    const StepDto* step;
    Picture picture;
  };
  RecordingWithSteps rows;
  std::string text;
  std::vector<Hole> holes;
  std::size_t next_hole = 0;
  std::size_t written = 0;
  bool screenshot_only = false;
  bool no_pictures = false;
  std::string bytes;  // one picture's file, reused

  // Up to the next picture and that picture; false once all is written.
  bool next(std::string& out) {
    if (next_hole > holes.size()) return false;
    const bool hole = next_hole < holes.size();
    const std::size_t end = hole ? holes[next_hole].at : text.size();
    out.append(text, written, end - written);
    written = end;
    if (hole) {
      const Hole& h = holes[next_hole];
      const bool left_out = no_pictures || (screenshot_only && h.picture != Picture::screenshot);
      const std::string* path = left_out ? nullptr : picture_path(*h.step, h.picture);
      if (!path || !paths::read_stored_file(*path, kMaxScreenshotBytes, bytes)) {
        out += "null";
      } else {
        out.push_back('"');
        base64::append_encoded(out, bytes);
        out.push_back('"');
      }
    }
    ++next_hole;
    return true;
  }
};

}  // namespace

Result<json::Stream> load_recording_reply(db::DbState& db, const std::string& id, std::optional<bool> screenshot_only,
                                          std::optional<bool> no_pictures) {
  SARVIK_ASSIGN_OR_RETURN(RecordingWithSteps rows, load_recording_rows(db, id));
  auto pieces = std::make_shared<LoadReplyPieces>();
  pieces->screenshot_only = screenshot_only.value_or(false);
  pieces->no_pictures = no_pictures.value_or(false);
  pieces->rows = std::move(rows);
  // Every writer appends to the one text, so its length is where the hole is.
  write_recording_with_steps(pieces->text, pieces->rows,
                             [&holes = pieces->holes](std::string& text, const StepDto& step, Picture picture) {
                               holes.push_back({text.size(), &step, picture});
                             });
  return json::Stream{[pieces](std::string& out) { return pieces->next(out); }};
}

namespace {

// The stored screenshot of a step that the store holds: its path and bytes.
std::optional<std::pair<fs::path, std::string>> stored_step_screenshot(db::DbState& db, const std::string& step_id) {
  std::string path;
  {
    auto guard = db.lock();
    if (!guard) return std::nullopt;
    auto stored = query_single_text(**guard, "SELECT screenshot_path FROM steps WHERE id = ?1", step_id);
    if (!stored) return std::nullopt;
    path = std::move(stored).value();
  }
  std::string bytes;
  if (!db.screenshots().holds(path) || !paths::read_stored_file(path, kMaxScreenshotBytes, bytes)) return std::nullopt;
  return std::pair{fs::path(std::move(path)), std::move(bytes)};
}

}  // namespace

std::optional<std::string> read_step_screenshot(db::DbState& db, const std::string& step_id) {
  auto stored = stored_step_screenshot(db, step_id);
  if (!stored) return std::nullopt;
  return std::move(stored->second);
}

std::optional<std::string> read_step_thumbnail(db::DbState& db, const std::string& step_id) {
  const auto stored = stored_step_screenshot(db, step_id);
  if (!stored) return std::nullopt;
  auto thumbnail = db::screenshot_thumbnail(db.screenshots(), stored->first, stored->second);
  if (!thumbnail) return std::nullopt;
  return std::move(thumbnail).value();
}

Result<std::int64_t> edit_undo(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return restore_from_history(*guard, recording_id, kUndoStack, kRedoStack);
}

Result<std::int64_t> edit_redo(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return restore_from_history(*guard, recording_id, kRedoStack, kUndoStack);
}

Result<EditHistorySizes> edit_history_sizes(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return EditHistorySizes{count_edit_history(*guard, recording_id, kUndoStack),
                          count_edit_history(*guard, recording_id, kRedoStack)};
}

Result<void> push_edit_snapshot(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  return push_undo_snapshot(*guard, recording_id);
}

Result<void> delete_step(db::DbState& db, const std::string& step_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  push_undo_snapshot_for_step(conn, step_id);
  SARVIK_ASSIGN_OR_RETURN(std::string recording_id,
                          query_single_text(conn, "SELECT recording_id FROM steps WHERE id = ?1", step_id));
  SARVIK_TRY(run_statement(conn, "DELETE FROM steps WHERE id = ?1", step_id));
  std::vector<std::string> ids;
  {
    SARVIK_ASSIGN_OR_RETURN(Statement rows,
                            conn.prepare_cached("SELECT id FROM steps WHERE recording_id = ?1 ORDER BY order_index"));
    SARVIK_TRY(rows.bind(1, recording_id));
    for (;;) {
      SARVIK_ASSIGN_OR_RETURN(bool more, rows.step());
      if (!more) break;
      if (auto id = rows.text(0)) ids.push_back(std::move(id).value());
    }
  }
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto position = static_cast<std::int32_t>(i);
    SARVIK_TRY(run_statement(conn, "UPDATE steps SET order_index = ?1, step_number = ?2 WHERE id = ?3", position,
                             position + 1, ids[i]));
  }
  return run_statement(conn, "UPDATE recordings SET total_steps = ?1, updated_at = datetime('now') WHERE id = ?2",
                       static_cast<std::int32_t>(ids.size()), recording_id);
}

Result<void> update_step(db::DbState& db, const std::string& step_id, const std::string& title,
                         const std::string& description, const std::string& action_type, const std::string& tip,
                         std::optional<bool> is_variable, const std::optional<std::string>& param_name) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_TRY(step_exists(conn, step_id));
  push_undo_snapshot_for_step(conn, step_id);
  std::optional<std::int64_t> variable;
  if (is_variable) variable = *is_variable ? 1 : 0;
  return run_statement(conn,
                       "UPDATE steps SET title = ?1, description = ?2, action_type = ?3, tip = ?4, is_variable = "
                       "COALESCE(?5, is_variable), param_name = COALESCE(?6, param_name) WHERE id = ?7",
                       title, description, action_type, tip, variable, param_name, step_id);
}

Result<void> reorder_steps(db::DbState& db, const std::string& recording_id, const std::vector<std::string>& step_ids) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_TRY(db::recording_exists(conn, recording_id));
  for (const auto& id : step_ids) {
    SARVIK_ASSIGN_OR_RETURN(Statement owned,
                            conn.prepare_cached("SELECT COUNT(*) FROM steps WHERE id = ?1 AND recording_id = ?2"));
    SARVIK_TRY(owned.bind_all(id, recording_id));
    SARVIK_ASSIGN_OR_RETURN(bool found, owned.step());
    SARVIK_ASSIGN_OR_RETURN(std::int64_t n, found ? owned.i64(0) : Result<std::int64_t>(0));
    if (n == 0) return error("Step not found: " + json::echoed(id));
  }
  (void)push_undo_snapshot(conn, recording_id);
  SARVIK_ASSIGN_OR_RETURN(db::Savepoint savepoint, db::Savepoint::begin(conn));
  for (std::size_t i = 0; i < step_ids.size(); ++i) {
    SARVIK_TRY(run_statement(conn, "UPDATE steps SET order_index = ?1 WHERE id = ?2 AND recording_id = ?3",
                             static_cast<std::int32_t>(i), step_ids[i], recording_id));
  }
  return savepoint.release();
}

Result<StepDto> add_step(db::DbState& db, const std::string& recording_id, std::int32_t order_index,
                         const db::StepRow& data) {
  if (order_index < 0) return error("invalid orderIndex " + std::to_string(order_index) + ": must not be negative");
  SARVIK_TRY(db::check_step_pictures(db.screenshots(), data));
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  (void)push_undo_snapshot(conn, recording_id);
  db::StepRow row = data;
  row.id = new_uuid_v4();
  row.recording_id = recording_id;
  row.order_index = order_index;
  row.created_at = format_utc("%Y-%m-%d %H:%M:%S");
  row.timestamp = unix_ms();
  row.window_title = data.window_title.value_or("");
  // A failed insert must not leave the later steps shifted.
  SARVIK_ASSIGN_OR_RETURN(db::Savepoint savepoint, db::Savepoint::begin(conn));
  SARVIK_TRY(run_statement(
      conn, "UPDATE steps SET order_index = order_index + 1 WHERE recording_id = ?1 AND order_index >= ?2",
      recording_id, order_index));
  SARVIK_TRY(db::insert_step(conn, row));
  SARVIK_TRY(run_statement(
      conn, "UPDATE recordings SET total_steps = total_steps + 1, updated_at = datetime('now') WHERE id = ?1",
      recording_id));
  SARVIK_TRY(savepoint.release());
  return step_dto_from_row(std::move(row));
}

Result<ReplaceResult> replace_in_steps(db::DbState& db, const std::string& recording_id, const std::string& search,
                                       const std::string& replace) {
  if (utf8::trim(search).empty()) return error("查找内容不能为空");
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_ASSIGN_OR_RETURN(std::int64_t exists,
                          query_single_count(conn, "SELECT COUNT(*) FROM recordings WHERE id = ?1", recording_id));
  if (exists == 0) return error("教程不存在");
  struct Change {
    std::string id, title, description;
  };
  std::vector<Change> changes;
  ReplaceResult result;
  {
    SARVIK_ASSIGN_OR_RETURN(
        Statement rows,
        conn.prepare_cached("SELECT id, title, description FROM steps WHERE recording_id = ?1 ORDER BY order_index"));
    SARVIK_TRY(rows.bind(1, recording_id));
    for (;;) {
      SARVIK_ASSIGN_OR_RETURN(bool more, rows.step());
      if (!more) break;
      SARVIK_ASSIGN_OR_RETURN(std::string id, rows.text(0));
      SARVIK_ASSIGN_OR_RETURN(std::string title, rows.text(1));
      SARVIK_ASSIGN_OR_RETURN(std::string description, rows.text(2));
      Replaced new_title = replace_ignore_case(title, search, replace);
      Replaced new_description = replace_ignore_case(description, search, replace);
      const std::uint64_t count = new_title.count + new_description.count;
      if (count == 0) continue;
      result.replaced += count;
      changes.push_back({std::move(id), std::move(new_title.text), std::move(new_description.text)});
    }
  }
  if (changes.empty()) return result;
  SARVIK_TRY(push_undo_snapshot(conn, recording_id));
  SARVIK_ASSIGN_OR_RETURN(db::Savepoint savepoint, db::Savepoint::begin(conn));
  for (const auto& change : changes) {
    SARVIK_TRY(run_statement(conn, "UPDATE steps SET title = ?1, description = ?2 WHERE id = ?3", change.title,
                             change.description, change.id));
  }
  SARVIK_TRY(run_statement(conn, "UPDATE recordings SET updated_at = datetime('now') WHERE id = ?1", recording_id));
  SARVIK_TRY(savepoint.release());
  result.changed_steps = changes.size();
  return result;
}

Result<void> update_recording_title(db::DbState& db, const std::string& id, const std::string& title) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_TRY(db::recording_exists(conn, id));
  const std::string clipped = db::clip_title(utf8::trim(title));
  {
    auto stmt = conn.prepare_cached("SELECT COUNT(*) FROM recordings WHERE title = ?1 AND id != ?2");
    if (stmt && stmt->bind_all(clipped, id)) {
      auto found = stmt->step();
      if (found && *found) {
        auto count = stmt->i64(0);
        if (count && *count > 0) return error("标题已存在：" + clipped);
      }
    }
  }
  (void)push_undo_snapshot(conn, id);
  return run_statement(conn, "UPDATE recordings SET title = ?1, updated_at = datetime('now') WHERE id = ?2", clipped,
                       id);
}

Result<void> update_step_crop(db::DbState& db, const std::string& step_id, std::optional<std::int32_t> x,
                              std::optional<std::int32_t> y, std::optional<std::int32_t> crop_w,
                              std::optional<std::int32_t> crop_h) {
  SARVIK_TRY(crop_sizes_valid(crop_w, crop_h));
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_TRY(step_exists(conn, step_id));
  push_undo_snapshot_for_step(conn, step_id);
  return run_statement(conn, "UPDATE steps SET x = ?1, y = ?2, crop_w = ?3, crop_h = ?4 WHERE id = ?5", x, y, crop_w,
                       crop_h, step_id);
}

Result<std::string> crop_step_screenshot(db::DbState& db, const std::string& step_id, const std::string& cropped_base64,
                                         bool is_after) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_ASSIGN_OR_RETURN(auto bytes, decode_image(cropped_base64));
  SARVIK_TRY(check_picture(bytes, "Cropped image"));
  const std::string column = image_column(is_after);
  if (auto current = query_single_text(conn, "SELECT " + column + " FROM steps WHERE id = ?1", step_id); !current)
    return error("Step not found: " + current.error());
  push_undo_snapshot_for_step(conn, step_id);
  SARVIK_ASSIGN_OR_RETURN(std::string path,
                          write_new_screenshot(db.screenshots(), "crop", bytes, "Failed to write cropped image: "));
  SARVIK_TRY(run_statement(conn, "UPDATE steps SET " + column + " = ?1 WHERE id = ?2", path, step_id));
  return path;
}

Result<void> delete_step_screenshot(db::DbState& db, const std::string& step_id, bool is_after) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_TRY(step_exists(conn, step_id));
  push_undo_snapshot_for_step(conn, step_id);
  const std::string column = image_column(is_after);
  auto read = query_single_text(conn, "SELECT " + column + " FROM steps WHERE id = ?1", step_id);
  const std::string current = read ? *read : std::string();
  SARVIK_TRY(run_statement(conn, "UPDATE steps SET " + column + " = '' WHERE id = ?1", step_id));
  remove_unreferenced_screenshot(conn, db.screenshots(), current);
  return {};
}

Result<void> save_step_screenshot_full(db::DbState& db, const std::string& step_id, const std::string& base64_data) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_ASSIGN_OR_RETURN(auto bytes, decode_image(base64_data));
  SARVIK_TRY(check_picture(bytes, "Screenshot"));
  push_undo_snapshot_for_step(conn, step_id);
  auto current = query_single_text(conn, "SELECT screenshot_path FROM steps WHERE id = ?1", step_id);
  if (!current) return error("Step not found: " + current.error());
  if (current->empty()) return error("该步骤没有主截图路径，无法写入标注");
  // A new file rather than the old one overwritten: the undo entry just taken
  // names the old file and brings the old picture back.
  SARVIK_ASSIGN_OR_RETURN(std::string path,
                          write_new_screenshot(db.screenshots(), "full", bytes, "Failed to write screenshot: "));
  return run_statement(conn, "UPDATE steps SET screenshot_path = ?1 WHERE id = ?2", path, step_id);
}

Result<std::string> upload_step_screenshot(db::DbState& db, const std::string& step_id, const std::string& base64_data,
                                           bool is_after, bool is_marked) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_ASSIGN_OR_RETURN(auto bytes, decode_image(base64_data));
  SARVIK_TRY(check_picture(bytes, "Uploaded image"));
  auto recording_id = query_single_text(conn, "SELECT recording_id FROM steps WHERE id = ?1", step_id);
  if (!recording_id) {
    if (recording_id.error() == db::kNoRowsText) return error("Step not found: " + step_id);
    return std::move(recording_id).take_error();
  }
  (void)push_undo_snapshot(conn, *recording_id);
  const char* kind = is_marked ? "marked" : is_after ? "after" : "upload";
  const char* column = is_marked ? "annotated_path" : is_after ? "after_screenshot_path" : "screenshot_path";
  SARVIK_ASSIGN_OR_RETURN(std::string path,
                          write_new_screenshot(db.screenshots(), kind, bytes, "Failed to write uploaded image: "));
  SARVIK_TRY(run_statement(conn, std::string("UPDATE steps SET ") + column + " = ?1 WHERE id = ?2", path, step_id));
  return path;
}

Result<std::optional<std::string>> editor_view_get(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  auto value = query_single_text(*guard, "SELECT value FROM settings WHERE key = ?1", "sarvik_view::" + recording_id);
  std::optional<std::string> found;
  if (value) found = std::move(value).value();
  debug_log("[VIEW] get rec=" + one_line(recording_id) + " found=" + (found ? "true" : "false") +
            " len=" + std::to_string(found ? found->size() : 0));
  return found;
}

Result<void> editor_view_set(db::DbState& db, const std::string& recording_id, const std::string& value) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_TRY(db::recording_exists(*guard, recording_id));
  SARVIK_TRY(run_statement(*guard, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)",
                           "sarvik_view::" + recording_id, value));
  debug_log("[VIEW] set rec=" + one_line(recording_id) + " len=" + std::to_string(value.size()));
  return {};
}

}  // namespace sarvik::editor
