#include "db/commands.h"

#include <cstdio>

#include "core/logs.h"
#include "core/uuid.h"
#include "db/recordings.h"
#include "db/screenshot_store.h"
#include "db/screenshot_sweep.h"
#include "db/settings_store.h"
#include "db/steps_table.h"

namespace sarvik::db {

namespace fs = std::filesystem;

namespace {

bool switch_is_on(const std::optional<std::string>& value) { return value && (*value == "1" || *value == "true"); }

struct SourceRecording {
  std::string title;
  std::string app_name;
  std::optional<std::string> target_app;
  std::optional<std::string> user_id;
  std::optional<std::string> translations;
  std::int64_t ai_generated = 0;
  std::int64_t text_redacted = 0;
  std::int64_t scan_redacted = 0;
};

Result<SourceRecording> read_source_recording(Connection& conn, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(
      Statement stmt, conn.prepare_cached("SELECT title, app_name, target_app, user_id, total_steps, translations, "
                                          "ai_generated, text_redacted, scan_redacted FROM recordings WHERE id = ?1"));
  SARVIK_TRY(stmt.bind(1, id));
  SARVIK_ASSIGN_OR_RETURN(const bool row, stmt.step());
  if (!row) return error(kNoRowsText);
  SourceRecording r;
  SARVIK_ASSIGN_OR_RETURN(r.title, stmt.text(0));
  SARVIK_ASSIGN_OR_RETURN(r.app_name, stmt.text(1));
  SARVIK_ASSIGN_OR_RETURN(r.target_app, stmt.optional_text(2));
  SARVIK_ASSIGN_OR_RETURN(r.user_id, stmt.optional_text(3));
  SARVIK_TRY(stmt.i32(4));
  SARVIK_ASSIGN_OR_RETURN(r.translations, stmt.optional_text(5));
  SARVIK_ASSIGN_OR_RETURN(r.ai_generated, stmt.i64(6));
  SARVIK_ASSIGN_OR_RETURN(r.text_redacted, stmt.i64(7));
  SARVIK_ASSIGN_OR_RETURN(r.scan_redacted, stmt.i64(8));
  return r;
}

// Screenshot copies made for a duplicate; removed again unless the duplicate
// was committed, so a failed copy leaves no orphan files behind.
class CopiedFiles {
 public:
  explicit CopiedFiles(ScreenshotStore& store) : store_(store) {}
  ~CopiedFiles() {
    std::error_code ec;
    for (const auto& path : paths_) fs::remove(path, ec);
  }
  std::string copy(const std::string& path) {
    std::string made = store_.copy(path);
    if (!made.empty()) paths_.push_back(made);
    return made;
  }
  void keep() { paths_.clear(); }

 private:
  ScreenshotStore& store_;
  std::vector<std::string> paths_;
};

}  // namespace

Result<void> save_recording(DbState& db, RecordingSave recording, const AutoEnhance& auto_enhance) {
  for (const StepRow& step : recording.steps) SARVIK_TRY(check_step_pictures(db.screenshots(), step));
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    Connection& conn = *guard;
    recording.title = find_unique_title(conn, recording.title);
    SARVIK_TRY(save_recording_to_db(conn, recording));
  }
  // The recording is stored: nothing after this point reaches the caller.
  start_auto_enhance(db, recording.id, auto_enhance);
  return {};
}

void start_auto_enhance(DbState& db, const std::string& recording_id, const AutoEnhance& auto_enhance) {
  if (!auto_enhance) return;
  bool generated = false;
  bool enhance = false;
  {
    auto guard = db.lock();
    if (!guard) return;
    Connection& conn = **guard;
    if (auto stmt = conn.prepare_cached("SELECT ai_generated FROM recordings WHERE id = ?1");
        stmt && stmt->bind(1, recording_id)) {
      if (auto row = stmt->step(); row && *row) {
        auto flag = stmt->i64(0);
        generated = flag && *flag == 1;
      }
      stmt->reset();
    }
    auto value = read_setting(conn, "ai_auto_enhance");
    enhance = value && switch_is_on(*value);
  }
  if (!generated && enhance) auto_enhance(db, recording_id);
}

Result<std::vector<RecordingSummary>> list_recordings(DbState& db) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  // The owner and the list come from one read transaction.
  SARVIK_ASSIGN_OR_RETURN(Transaction read, Transaction::begin(conn));
  const std::string owner = read_current_user(conn).value_or(kLocalUser);
  SARVIK_ASSIGN_OR_RETURN(Statement stmt,
                          conn.prepare_cached("SELECT id, title, app_name, status, total_steps, created_at, "
                                              "ai_generated, text_redacted, scan_redacted FROM recordings WHERE "
                                              "user_id = ?1 ORDER BY created_at DESC"));
  SARVIK_TRY(stmt.bind(1, owner));
  std::vector<RecordingSummary> list;
  for (;;) {
    SARVIK_ASSIGN_OR_RETURN(const bool row, stmt.step());
    if (!row) break;
    RecordingSummary s;
    SARVIK_ASSIGN_OR_RETURN(s.id, stmt.text(0));
    SARVIK_ASSIGN_OR_RETURN(s.title, stmt.text(1));
    SARVIK_ASSIGN_OR_RETURN(s.app_name, stmt.text(2));
    SARVIK_ASSIGN_OR_RETURN(s.status, stmt.text(3));
    SARVIK_ASSIGN_OR_RETURN(s.total_steps, stmt.i32(4));
    SARVIK_ASSIGN_OR_RETURN(s.created_at, stmt.text(5));
    SARVIK_ASSIGN_OR_RETURN(const std::int64_t ai, stmt.i64(6));
    SARVIK_ASSIGN_OR_RETURN(const std::int64_t text, stmt.i64(7));
    SARVIK_ASSIGN_OR_RETURN(const std::int64_t scan, stmt.i64(8));
    s.ai_generated = ai != 0;
    s.text_redacted = text != 0;
    s.scan_redacted = scan != 0;
    list.push_back(std::move(s));
  }
  stmt = Statement();
  SARVIK_TRY(read.commit());
  return list;
}

Result<bool> claim_recording(DbState& db, const std::string& recording_id, const std::optional<std::string>& user_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  std::optional<std::string> candidate;
  if (user_id && !user_id->empty() && *user_id != kLocalUser)
    candidate = user_id;
  else
    candidate = read_current_user(conn);
  if (!candidate || candidate->empty() || *candidate == kLocalUser) return false;
  return claim_recording_for_user(conn, recording_id, *candidate);
}

std::string quote_for_log(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", c);
          out += hex;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++pos;
  }
  out += "\"";
  return out;
}

Result<void> set_current_user(DbState& db, const std::string& user_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Result<void> written = write_setting(*guard, "current_user", user_id);
  debug_log("[set_current_user] user_id=" + quote_for_log(user_id) +
            " result=" + (written ? std::string("Ok(\"ok\")") : "Err(" + quote_for_log(written.error()) + ")"));
  return written;
}

Result<void> update_recording_app_name(DbState& db, const std::string& id, const std::string& app_name) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_TRY(recording_exists(*guard, id));
  SARVIK_ASSIGN_OR_RETURN(
      Statement stmt,
      guard->prepare_cached("UPDATE recordings SET app_name = ?1, updated_at = datetime('now') WHERE id = ?2"));
  SARVIK_TRY(stmt.bind_all(app_name, id));
  return stmt.run();
}

Result<std::string> duplicate_recording(DbState& db, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  // The source, the free title and the copy in one transaction.
  SARVIK_ASSIGN_OR_RETURN(Transaction tx, Transaction::begin(conn));
  auto source = read_source_recording(conn, id);
  if (!source) return error("源教程不存在: " + source.error());
  const std::string new_id = new_uuid_v4();
  const std::string new_title = find_unique_title(conn, source->title);
  SARVIK_ASSIGN_OR_RETURN(const std::vector<StepRow> steps, load_steps(conn, id));

  CopiedFiles copies(db.screenshots());
  {
    auto inserted = [&]() -> Result<void> {
      SARVIK_ASSIGN_OR_RETURN(
          Statement stmt,
          conn.prepare_cached(
              "INSERT INTO recordings (id, title, app_name, target_app, user_id, status, total_steps, "
              "translations, ai_generated, text_redacted, scan_redacted, created_at, updated_at) VALUES "
              "(?1, ?2, ?3, ?4, ?5, 'completed', ?6, ?7, ?8, ?9, ?10, datetime('now'), datetime('now'))"));
      SARVIK_TRY(stmt.bind_all(new_id, new_title, source->app_name, source->target_app, source->user_id,
                               static_cast<std::int32_t>(steps.size()), source->translations, source->ai_generated,
                               source->text_redacted, source->scan_redacted));
      return stmt.run();
    }();
    if (!inserted) return error("复制录制失败: " + inserted.error());
  }

  std::vector<std::pair<std::string, std::string>> pairs;
  for (const StepRow& s : steps) {
    StepRow copy = s;
    copy.id = new_uuid_v4();
    copy.recording_id = new_id;
    copy.screenshot_path = copies.copy(s.screenshot_path);
    copy.annotated_path = copies.copy(s.annotated_path);
    copy.before_screenshot_path = copies.copy(s.before_screenshot_path);
    copy.after_screenshot_path = copies.copy(s.after_screenshot_path.value_or(""));
    copy.created_at.reset();  // the copy is made now
    auto inserted = insert_step(conn, copy);
    if (!inserted) return error("复制步骤失败: " + inserted.error());
    pairs.emplace_back(s.id, copy.id);
  }
  copy_editor_view(conn, id, new_id, pairs);
  SARVIK_TRY(tx.commit());
  copies.keep();
  return new_id;
}

Result<void> delete_recording(DbState& db, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  SARVIK_TRY(delete_recording_data(*guard, db.screenshots(), id));
  return {};
}

Result<std::uint32_t> delete_recordings(DbState& db, const std::vector<std::string>& ids) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  std::uint32_t deleted = 0;
  std::vector<std::string> pictures;
  for (const std::string& id : ids) {
    auto gone = delete_recording_rows(*guard, db.screenshots(), id, pictures);
    if (!gone) {
      // Those deleted before stay deleted, and their pictures go.
      remove_unnamed_screenshots(*guard, db.screenshots(), pictures);
      return std::move(gone).take_error();
    }
    if (*gone) ++deleted;
  }
  remove_unnamed_screenshots(*guard, db.screenshots(), pictures);
  return deleted;
}

}  // namespace sarvik::db
