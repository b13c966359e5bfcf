#include "db/schema.h"

#include <string>
#include <string_view>
#include <vector>

namespace sarvik::db {

namespace {

constexpr const char* kSchemaScript = R"sql(
CREATE TABLE IF NOT EXISTS recordings (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  app_name TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'idle',
  total_steps INTEGER NOT NULL DEFAULT 0,
  duration_secs INTEGER NOT NULL DEFAULT 0,
  ai_generated INTEGER NOT NULL DEFAULT 0,
  text_redacted INTEGER NOT NULL DEFAULT 0,
  scan_redacted INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS steps (
  id TEXT PRIMARY KEY,
  recording_id TEXT NOT NULL,
  order_index INTEGER NOT NULL DEFAULT 0,
  step_number INTEGER NOT NULL DEFAULT 0,
  action_type TEXT NOT NULL DEFAULT '',
  title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  tip TEXT NOT NULL DEFAULT '',
  screenshot_path TEXT NOT NULL DEFAULT '',
  annotated_path TEXT NOT NULL DEFAULT '',
  before_screenshot_path TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS api_keys (
  id TEXT PRIMARY KEY,
  provider TEXT NOT NULL DEFAULT '',
  key_encrypted TEXT NOT NULL DEFAULT '',
  is_active INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS step_snapshots (
  id TEXT PRIMARY KEY,
  recording_id TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'merge',
  payload TEXT NOT NULL,
  step_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS edit_history (
  id TEXT PRIMARY KEY,
  recording_id TEXT NOT NULL,
  stack TEXT NOT NULL DEFAULT 'undo',
  payload TEXT NOT NULL,
  step_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX IF NOT EXISTS idx_edit_history_rec ON edit_history(recording_id, stack);
CREATE TABLE IF NOT EXISTS replay_audit (
  run_id TEXT PRIMARY KEY,
  recording_id TEXT NOT NULL,
  started_at TEXT NOT NULL,
  finished_at TEXT NOT NULL,
  dry_run INTEGER NOT NULL DEFAULT 0,
  total_steps INTEGER NOT NULL DEFAULT 0,
  ok_steps INTEGER NOT NULL DEFAULT 0,
  failed_steps INTEGER NOT NULL DEFAULT 0,
  overall_status TEXT NOT NULL DEFAULT '',
  target_app TEXT NOT NULL DEFAULT '',
  report_json TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS picture_findings (
  recording_id TEXT NOT NULL,
  picture TEXT NOT NULL,
  settings TEXT NOT NULL,
  boxes TEXT NOT NULL,
  PRIMARY KEY (recording_id, picture),
  FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE
);
)sql";

// Every per-recording step query and every cascading delete would otherwise
// scan the steps of all recordings.
constexpr const char* kStepsIndex =
    "CREATE INDEX IF NOT EXISTS idx_steps_recording_order ON steps(recording_id, order_index);";
// The unique-title search looks titles up by value and by prefix.
constexpr const char* kTitleIndex = "CREATE INDEX IF NOT EXISTS idx_recordings_title ON recordings(title);";

std::string step_column_type(std::string_view name) {
  if (name == "timestamp") return "INTEGER NOT NULL DEFAULT 0";
  if (name.starts_with("after") || name == "window_title") return "TEXT";
  return "INTEGER";
}

std::vector<std::string> migrations() {
  std::vector<std::string> out;
  for (const char* name : {"x", "y", "after_screenshot_path", "timestamp", "window_title", "crop_w", "crop_h"})
    out.push_back(std::string("ALTER TABLE steps ADD COLUMN ") + name + " " + step_column_type(name));
  for (const char* name : {"ai_generated", "text_redacted", "scan_redacted"})
    out.push_back(std::string("ALTER TABLE recordings ADD COLUMN ") + name + " INTEGER NOT NULL DEFAULT 0");
  out.push_back("ALTER TABLE recordings ADD COLUMN user_id TEXT NOT NULL DEFAULT '__local__'");
  out.push_back("ALTER TABLE recordings ADD COLUMN target_app TEXT");
  out.push_back("ALTER TABLE recordings ADD COLUMN translations TEXT");
  out.push_back("ALTER TABLE steps ADD COLUMN is_variable INTEGER NOT NULL DEFAULT 0");
  out.push_back("ALTER TABLE steps ADD COLUMN param_name TEXT NOT NULL DEFAULT ''");
  out.push_back("ALTER TABLE steps ADD COLUMN hotkey_combo TEXT NOT NULL DEFAULT ''");
  out.push_back("ALTER TABLE steps ADD COLUMN uia_anchor TEXT NOT NULL DEFAULT ''");
  out.push_back("ALTER TABLE steps ADD COLUMN mouse_button TEXT NOT NULL DEFAULT ''");
  for (const char* name : {"start_x", "start_y", "end_x", "end_y", "scroll_delta"})
    out.push_back(std::string("ALTER TABLE steps ADD COLUMN ") + name + " INTEGER");
  return out;
}

Error schema_failure(const std::string& message) { return error("Failed to create database tables: " + message); }

}  // namespace

Result<void> create_tables(Connection& conn, EditHistory history) {
  std::string script = kSchemaScript;
  script += kStepsIndex;
  script += kTitleIndex;
  if (history == EditHistory::clear) script += "\nDELETE FROM edit_history;";
  // One transaction: a disk that fills up halfway (or any other failure)
  // leaves the file as it was, never tables without the columns the
  // commands read.
  auto transaction = Transaction::begin(conn);
  if (!transaction) return schema_failure(transaction.error());
  if (auto ran = conn.execute_batch(script); !ran) return schema_failure(ran.error());

  for (const std::string& statement : migrations()) {
    auto ran = conn.execute_batch(statement);
    // An existing column is the expected way a migration is skipped; any
    // other failure (a read-only or damaged file) means the schema is not
    // what the program needs.
    if (!ran && !ran.error().starts_with("duplicate column name")) return schema_failure(ran.error());
  }
  if (auto committed = transaction->commit(); !committed) return schema_failure(committed.error());
  return {};
}

}  // namespace sarvik::db
