#include "db/recordings.h"

#include <unordered_set>

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/screenshot_store.h"
#include "db/screenshot_sweep.h"
#include "db/settings_store.h"
#include "db/space_reserve.h"
#include "db/steps_table.h"

namespace sarvik::db {

Result<void> recording_exists(Connection& conn, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached("SELECT 1 FROM recordings WHERE id = ?1"));
  SARVIK_TRY(stmt.bind(1, recording_id));
  SARVIK_ASSIGN_OR_RETURN(const bool found, stmt.step());
  if (!found) return error("Recording not found: " + json::echoed(recording_id));
  return {};
}

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFullOpen = "（";
constexpr std::string_view kFullClose = "）";
constexpr std::string_view kCopyWord = "副本";

Error prefixed(std::string_view prefix, const Error& e) { return error(std::string(prefix) + e.text); }

// `text` without trailing Unicode whitespace.
std::string_view trim_end(std::string_view text) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::next_char(text, pos);
    if (!utf8::is_white_space(c)) end = pos;
  }
  return text.substr(0, end);
}

bool is_copy_suffix_inner(std::string_view inner) {
  if (inner == kCopyWord) return true;
  if (!inner.starts_with(kCopyWord)) return false;
  const std::string_view number = utf8::trim(inner.substr(kCopyWord.size()));
  if (number.empty()) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

// Strips one trailing copy suffix, "（副本）" or "(副本 N)" with either kind of
// parenthesis on each side; false when `base` ends with none.
bool strip_copy_suffix(std::string& base) {
  std::size_t close = 0;
  if (base.ends_with(kFullClose))
    close = base.size() - kFullClose.size();
  else if (base.ends_with(')'))
    close = base.size() - 1;
  else
    return false;
  const std::size_t full =
      close >= kFullOpen.size() ? base.rfind(kFullOpen, close - kFullOpen.size()) : std::string::npos;
  const std::size_t ascii = close >= 1 ? base.rfind('(', close - 1) : std::string::npos;
  std::size_t open = 0, open_len = 0;
  if (full != std::string::npos && (ascii == std::string::npos || full > ascii))
    open = full, open_len = kFullOpen.size();
  else if (ascii != std::string::npos)
    open = ascii, open_len = 1;
  else
    return false;
  if (!is_copy_suffix_inner(std::string_view(base).substr(open + open_len, close - open - open_len))) return false;
  base.resize(open);
  return true;
}

}  // namespace

Result<void> save_recording_to_db(Connection& conn, const RecordingSave& recording) {
  SARVIK_ASSIGN_OR_RETURN(Transaction tx, Transaction::begin(conn));
  {
    auto inserted = [&]() -> Result<void> {
      SARVIK_ASSIGN_OR_RETURN(Statement stmt,
                              conn.prepare_cached("INSERT INTO recordings (id, title, app_name, target_app, status, "
                                                  "total_steps) VALUES (?1, ?2, ?3, ?4, 'completed', ?5)"));
      SARVIK_TRY(stmt.bind_all(recording.id, recording.title, recording.app_name, recording.target_app,
                               static_cast<std::int32_t>(recording.steps.size())));
      return stmt.run();
    }();
    if (!inserted) return prefixed("Insert recording failed: ", Error{inserted.error()});
  }
  for (const StepRow& s : recording.steps) {
    StepRow row = s;
    row.id = new_uuid_v4();
    row.recording_id = recording.id;
    auto inserted = insert_step(conn, row);
    if (!inserted) return prefixed("Insert step failed: ", Error{inserted.error()});
  }
  return tx.commit();
}

Result<bool> claim_recording_for_user(Connection& conn, const std::string& recording_id, const std::string& user_id) {
  if (user_id.empty() || user_id == kLocalUser) return false;
  auto claimed = [&]() -> Result<bool> {
    SARVIK_ASSIGN_OR_RETURN(
        Statement stmt,
        conn.prepare_cached(
            "UPDATE recordings SET user_id = ?1, updated_at = datetime('now') WHERE id = ?2 AND user_id = ?3"));
    SARVIK_TRY(stmt.bind_all(user_id, recording_id, kLocalUser));
    SARVIK_TRY(stmt.run());
    return conn.changes() == 1;
  }();
  if (!claimed) return prefixed("claim recording failed: ", Error{claimed.error()});
  return claimed;
}

Result<std::optional<std::string>> read_translations(Connection& conn, const std::string& recording_id) {
  auto read = [&]() -> Result<std::optional<std::string>> {
    SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached("SELECT translations FROM recordings WHERE id = ?1"));
    SARVIK_TRY(stmt.bind(1, recording_id));
    SARVIK_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) return error(kNoRowsText);
    SARVIK_ASSIGN_OR_RETURN(std::optional<std::string> text, stmt.optional_text(0));
    if (text && text->empty()) text.reset();
    return text;
  }();
  if (!read) return prefixed("read translations failed: ", Error{read.error()});
  return read;
}

Result<void> write_translations(Connection& conn, const std::string& recording_id, const std::string& translations) {
  auto written = [&]() -> Result<void> {
    SARVIK_ASSIGN_OR_RETURN(
        Statement stmt,
        conn.prepare_cached("UPDATE recordings SET translations = ?1, updated_at = datetime('now') WHERE id = ?2"));
    SARVIK_TRY(stmt.bind_all(translations, recording_id));
    return stmt.run();
  }();
  if (!written) return prefixed("write translations failed: ", Error{written.error()});
  if (conn.changes() == 0) return error("recording " + json::echoed(recording_id) + " not found");
  return {};
}

std::optional<std::string> read_current_user(Connection& conn) {
  auto user = read_setting(conn, "current_user");
  if (!user) return std::nullopt;
  return std::move(user).value();
}

std::string clip_title(std::string_view title) {
  std::string_view clipped = utf8::take_chars(title, kTitleMaxChars);
  while (clipped.ends_with(kFullOpen)) clipped.remove_suffix(kFullOpen.size());
  return std::string(clipped);
}

std::string find_unique_title(Connection& conn, std::string_view title) {
  std::string base(title);
  while (strip_copy_suffix(base)) {
  }
  base = clip_title(trim_end(base));

  // Every title the search could hit, in one query over the title index: the
  // base itself and all that begin with its copy suffix. A query that cannot
  // run ends the search with the base: the caller needs a title, and the save
  // itself reports a broken database.
  const std::string prefix = base + "（副本";
  // No UTF-8 text holds the byte 0xFF, so this bounds every title that
  // begins with the prefix.
  const std::string past_prefix = prefix + "\xFF";
  auto stmt = conn.prepare_cached("SELECT title FROM recordings WHERE title = ?1 OR (title >= ?2 AND title < ?3)");
  if (!stmt || !stmt->bind_all(base, prefix, past_prefix)) return base;
  std::unordered_set<std::string> taken;
  for (;;) {
    auto row = stmt->step();
    if (!row) return base;
    if (!*row) break;
    if (auto title = stmt->optional_text(0); title && *title) taken.insert(std::move(**title));
  }
  auto is_free = [&](const std::string& candidate) { return !taken.contains(candidate); };
  if (is_free(base)) return base;
  const std::string copy = base + "（副本）";
  if (is_free(copy)) return copy;
  for (int n = 2; n <= 999; ++n) {
    std::string numbered = base + "（副本 " + std::to_string(n) + "）";
    if (is_free(numbered)) return numbered;
  }
  return base + "（副本 " + new_uuid_v4() + "）";
}

void copy_editor_view(Connection& conn, const std::string& source_id, const std::string& new_id,
                      const std::vector<std::pair<std::string, std::string>>& step_pairs) {
  auto stored = read_setting(conn, "sarvik_view::" + source_id);
  if (!stored || !*stored) return;
  const std::string& old_text = **stored;
  std::string new_text = old_text;
  json::Value view = json::Value::parse(old_text, nullptr, /*allow_exceptions=*/false);
  // A stored value too deep to copy is copied as its text.
  if (!view.is_discarded() && !json::deeper_than(view)) {
    if (view.is_object() && view.contains("stepViewCropped") && view["stepViewCropped"].is_object()) {
      const json::Value& cropped = view["stepViewCropped"];
      json::Value rekeyed = json::Value::object();
      for (const auto& [old_step, new_step] : step_pairs)
        if (auto it = cropped.find(old_step); it != cropped.end()) rekeyed[new_step] = *it;
      view["stepViewCropped"] = std::move(rekeyed);
    }
    new_text = json::write(view);
  }
  (void)write_setting(conn, "sarvik_view::" + new_id, new_text);
}

namespace {

// The recording's steps, undo entries, merge snapshots and row removed in one
// transaction; `full` tells whether it failed because the disk had no room
// for the journal.
Result<bool> delete_rows_once(Connection& conn, const std::string& recording_id, bool& full) {
  const auto failed = [&](Error e) {
    full = (sqlite3_extended_errcode(conn.handle()) & 0xff) == SQLITE_FULL;
    return e;
  };
  auto tx = Transaction::begin(conn);
  if (!tx) return failed(std::move(tx).take_error());
  // The undo entries and merge snapshots go with the steps: nothing can
  // bring a deleted recording's steps back, and they would keep its
  // pictures named for ever. The recording's row goes last, so the changes
  // counted are its own.
  for (const char* sql :
       {"DELETE FROM steps WHERE recording_id = ?1", "DELETE FROM edit_history WHERE recording_id = ?1",
        "DELETE FROM step_snapshots WHERE recording_id = ?1", "DELETE FROM recordings WHERE id = ?1"}) {
    auto stmt = conn.prepare_cached(sql);
    if (!stmt) return failed(std::move(stmt).take_error());
    if (auto bound = stmt->bind(1, recording_id); !bound) return failed(std::move(bound).take_error());
    if (auto ran = stmt->run(); !ran) return failed(std::move(ran).take_error());
  }
  const bool deleted = conn.changes() > 0;
  if (auto committed = tx->commit(); !committed) return failed(std::move(committed).take_error());
  return deleted;
}

// Of `paths`, the program's own files that no step other than those of
// `recording_id` shows (a saved recording may name another one's files);
// none when that cannot be told.
std::unordered_set<std::string> pictures_only_of(Connection& conn, const ScreenshotStore& store,
                                                 const std::vector<std::string>& paths,
                                                 const std::string& recording_id) {
  std::unordered_set<std::string> doomed;
  for (const std::string& path : paths)
    if (store.holds(path)) doomed.insert(path);
  if (doomed.empty()) return doomed;
  auto referenced = conn.prepare_cached(
      "SELECT screenshot_path, annotated_path, before_screenshot_path, after_screenshot_path FROM steps "
      "WHERE recording_id != ?1");
  if (!referenced || !referenced->bind(1, recording_id)) return {};
  for (;;) {
    auto row = referenced->step();
    if (!row) return {};  // unsure what is still used: remove nothing
    if (!*row) break;
    for (int column = 0; column < 4; ++column)
      if (auto path = referenced->text(column)) doomed.erase(*path);
  }
  return doomed;
}

}  // namespace

Result<bool> delete_recording_rows(Connection& conn, const ScreenshotStore& store, const std::string& recording_id,
                                   std::vector<std::string>& pictures) {
  const std::size_t first = pictures.size();
  {
    SARVIK_ASSIGN_OR_RETURN(Statement stmt,
                            conn.prepare_cached("SELECT screenshot_path, annotated_path, before_screenshot_path, "
                                                "after_screenshot_path FROM steps WHERE recording_id = ?1"));
    SARVIK_TRY(stmt.bind(1, recording_id));
    for (;;) {
      auto row = stmt.step();
      if (!row || !*row) break;  // the paths gathered so far are used
      for (int column = 0; column < 4; ++column)
        if (auto path = stmt.text(column); path && !path->empty()) pictures.push_back(std::move(path).value());
    }
  }

  bool full = false;
  auto deleted = delete_rows_once(conn, recording_id, full);
  if (deleted || !full) return deleted;
  // On a full disk SQLite has no room for its journal; the pictures the user
  // is deleting anyway make that room, and the rows go after them.
  const std::vector<std::string> own(pictures.begin() + std::ptrdiff_t(first), pictures.end());
  if (const auto doomed = pictures_only_of(conn, store, own, recording_id); !doomed.empty()) {
    std::error_code ec;
    for (const std::string& path : doomed) fs::remove(path, ec);
    deleted = delete_rows_once(conn, recording_id, full);
    if (deleted || !full) return deleted;
  }
  // Too few pictures, or none: the room kept beside the database for this,
  // held again once the journal is gone.
  const fs::path file = conn.file_name();
  if (!release_space_reserve(file)) return deleted;
  deleted = delete_rows_once(conn, recording_id, full);
  make_space_reserve(file);
  return deleted;
}

Result<bool> delete_recording_data(Connection& conn, const ScreenshotStore& store, const std::string& recording_id) {
  std::vector<std::string> pictures;
  auto deleted = delete_recording_rows(conn, store, recording_id, pictures);
  // Its pictures go unless another recording names them (a saved recording
  // may name another one's files), and so does every other picture no one
  // names any more.
  if (deleted) remove_unnamed_screenshots(conn, store, pictures);
  return deleted;
}

}  // namespace sarvik::db
