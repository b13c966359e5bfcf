#include "db/schema.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/database.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace sarvik::db {
namespace {

using Columns = std::vector<std::string>;

const std::map<std::string, Columns>& expected_tables() {
  static const std::map<std::string, Columns> tables = {
      {"recordings",
       {"id", "title", "app_name", "status", "total_steps", "duration_secs", "ai_generated", "text_redacted",
        "scan_redacted", "created_at", "updated_at", "user_id", "target_app", "translations"}},
      {"steps",
       {"id",
        "recording_id",
        "order_index",
        "step_number",
        "action_type",
        "title",
        "description",
        "tip",
        "screenshot_path",
        "annotated_path",
        "before_screenshot_path",
        "created_at",
        "x",
        "y",
        "after_screenshot_path",
        "timestamp",
        "window_title",
        "crop_w",
        "crop_h",
        "is_variable",
        "param_name",
        "hotkey_combo",
        "uia_anchor",
        "mouse_button",
        "start_x",
        "start_y",
        "end_x",
        "end_y",
        "scroll_delta"}},
      {"settings", {"key", "value"}},
      {"api_keys", {"id", "provider", "key_encrypted", "is_active", "created_at"}},
      {"step_snapshots", {"id", "recording_id", "kind", "payload", "step_count", "created_at"}},
      {"edit_history", {"id", "recording_id", "stack", "payload", "step_count", "created_at"}},
      {"replay_audit",
       {"run_id", "recording_id", "started_at", "finished_at", "dry_run", "total_steps", "ok_steps", "failed_steps",
        "overall_status", "target_app", "report_json"}},
      {"picture_findings", {"recording_id", "picture", "settings", "boxes"}},
  };
  return tables;
}

Columns columns_of(Connection& conn, const std::string& table) {
  Columns out;
  auto stmt = conn.prepare("SELECT name FROM pragma_table_info('" + table + "')").value();
  while (stmt.step().value()) out.push_back(stmt.text(0).value());
  return out;
}

// Everything a schema change could touch: the stored definitions and rows.
std::string schema_and_rows(Connection& conn) {
  std::string out;
  auto stmt = conn.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY name").value();
  while (stmt.step().value())
    out += stmt.text(0).value() + " " + stmt.text(1).value() + " " + stmt.optional_text(2).value().value_or("") + "\n";
  for (const auto& [table, columns] : expected_tables()) {
    auto rows = conn.prepare("SELECT * FROM " + table).value();
    while (rows.step().value())
      for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        out += rows.is_null(i)
                   ? "NULL|"
                   : std::string(reinterpret_cast<const char*>(sqlite3_column_text(rows.handle(), i))) + "|";
  }
  return out;
}

// A migrated file has the three flag columns where their migrations put them.
const Columns kMigratedRecordings = {
    "id",         "title",        "app_name",      "status",        "total_steps", "duration_secs", "created_at",
    "updated_at", "ai_generated", "text_redacted", "scan_redacted", "user_id",     "target_app",    "translations"};

void expect_full_schema(Connection& conn, bool migrated = false) {
  for (const auto& [table, columns] : expected_tables()) {
    const Columns& expected = migrated && table == "recordings" ? kMigratedRecordings : columns;
    EXPECT_EQ(columns_of(conn, table), expected) << table;
  }
  for (const char* index : {"idx_edit_history_rec", "idx_steps_recording_order", "idx_recordings_title"}) {
    auto stmt = conn.prepare("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?1").value();
    ASSERT_TRUE(stmt.bind(1, index).ok());
    ASSERT_TRUE(stmt.step().value());
    EXPECT_EQ(stmt.i64(0).value(), 1) << index;
  }
}

// The tables as the script alone made them before any migration existed.
constexpr const char* kScriptOnlySchema = R"sql(
CREATE TABLE recordings (id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '', app_name TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'idle', total_steps INTEGER NOT NULL DEFAULT 0,
  duration_secs INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now')));
CREATE TABLE steps (id TEXT PRIMARY KEY, recording_id TEXT NOT NULL, order_index INTEGER NOT NULL DEFAULT 0,
  step_number INTEGER NOT NULL DEFAULT 0, action_type TEXT NOT NULL DEFAULT '', title TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '', tip TEXT NOT NULL DEFAULT '', screenshot_path TEXT NOT NULL DEFAULT '',
  annotated_path TEXT NOT NULL DEFAULT '', before_screenshot_path TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  FOREIGN KEY (recording_id) REFERENCES recordings(id) ON DELETE CASCADE);
INSERT INTO recordings (id, title) VALUES ('r1', 'old');
INSERT INTO steps (id, recording_id) VALUES ('s1', 'r1');
)sql";

class SchemaTest : public ::testing::Test {
 protected:
  sarvik::testing::TempDir dir_;
  std::string path_ = (dir_ / "sarvik.db").string();
};

TEST_F(SchemaTest, NewFileGetsEveryTableColumnAndIndex) {
  auto conn = Connection::open(path_).value();
  ASSERT_TRUE(create_tables(conn).ok());
  expect_full_schema(conn);
}

TEST_F(SchemaTest, OldFileIsMigratedWithDefaults) {
  auto conn = Connection::open(path_).value();
  ASSERT_TRUE(conn.execute_batch(kScriptOnlySchema).ok());
  ASSERT_TRUE(create_tables(conn).ok());
  expect_full_schema(conn, true);

  auto rec = conn.prepare(
                     "SELECT user_id, ai_generated, text_redacted, scan_redacted, target_app, translations "
                     "FROM recordings WHERE id = 'r1'")
                 .value();
  ASSERT_TRUE(rec.step().value());
  EXPECT_EQ(rec.text(0).value(), "__local__");
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(rec.i64(i).value(), 0);
  EXPECT_TRUE(rec.is_null(4) && rec.is_null(5));

  auto step = conn.prepare(
                      "SELECT timestamp, is_variable, param_name, hotkey_combo, uia_anchor, mouse_button, "
                      "x, y, after_screenshot_path, window_title, crop_w, crop_h, start_x, start_y, end_x, "
                      "end_y, scroll_delta FROM steps WHERE id = 's1'")
                  .value();
  ASSERT_TRUE(step.step().value());
  EXPECT_EQ(step.i64(0).value(), 0);
  EXPECT_EQ(step.i64(1).value(), 0);
  for (int i = 2; i <= 5; ++i) EXPECT_EQ(step.text(i).value(), "");
  for (int i = 6; i <= 16; ++i) EXPECT_TRUE(step.is_null(i)) << i;
}

TEST_F(SchemaTest, SecondRunChangesNothingAndOnlyStartupEmptiesHistory) {
  auto conn = Connection::open(path_).value();
  ASSERT_TRUE(create_tables(conn).ok());
  ASSERT_TRUE(conn.execute_batch("INSERT INTO recordings (id) VALUES ('r');"
                                 "INSERT INTO edit_history (id, recording_id, payload) VALUES ('h', 'r', '{}');")
                  .ok());
  const std::string before = schema_and_rows(conn);
  ASSERT_TRUE(create_tables(conn, EditHistory::keep).ok());
  EXPECT_EQ(schema_and_rows(conn), before);

  ASSERT_TRUE(create_tables(conn, EditHistory::clear).ok());
  auto history = conn.prepare("SELECT COUNT(*) FROM edit_history").value();
  ASSERT_TRUE(history.step().value());
  EXPECT_EQ(history.i64(0).value(), 0);
  auto kept = conn.prepare("SELECT COUNT(*) FROM recordings").value();
  ASSERT_TRUE(kept.step().value());
  EXPECT_EQ(kept.i64(0).value(), 1);
}

TEST_F(SchemaTest, FailuresOtherThanAnExistingColumnFail) {
  {
    auto conn = Connection::open(path_).value();
    ASSERT_TRUE(conn.execute_batch(kScriptOnlySchema).ok());
    // Everything the script creates already exists, so only the migrations
    // need to write.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL DEFAULT '');"
                                   "CREATE TABLE api_keys (id TEXT PRIMARY KEY);"
                                   "CREATE TABLE step_snapshots (id TEXT PRIMARY KEY);"
                                   "CREATE TABLE edit_history (id TEXT PRIMARY KEY, recording_id TEXT, stack TEXT);"
                                   "CREATE INDEX idx_edit_history_rec ON edit_history(recording_id, stack);"
                                   "CREATE INDEX idx_steps_recording_order ON steps(recording_id, order_index);"
                                   "CREATE INDEX idx_recordings_title ON recordings(title);"
                                   "CREATE TABLE replay_audit (run_id TEXT PRIMARY KEY);")
                    .ok());
  }
  auto read_only = Connection::open("file:" + path_ + "?mode=ro").value();
  auto created = create_tables(read_only);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), "Failed to create database tables: attempt to write a readonly database");

  std::FILE* f = std::fopen(path_.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not a database, just some text that is long enough to have a header", f);
  std::fclose(f);
  auto garbage = Connection::open(path_);
  if (garbage.ok()) {
    auto failed = create_tables(*garbage);
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(failed.error().starts_with("Failed to create database tables: ")) << failed.error();
  }
}

// A disk with room for part of the schema: what is made is the whole
// schema or nothing, and the file is then opened as it stands only when it
// holds the whole schema, so no command meets a table without its columns.
TEST(SchemaOnAFullDisk, IsMadeWholeOrNotAtAll) {
  for (const std::size_t size : {std::size_t{32} << 10, std::size_t{64} << 10, std::size_t{128} << 10}) {
    sarvik::testing::SmallDisk disk(size);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const auto path = disk / "sarvik.db";
    {
      auto conn = Connection::open(path.string());
      if (!conn) continue;  // not even the file fits
      if (create_tables(*conn).ok()) {
        expect_full_schema(*conn);
        continue;
      }
      auto tables = conn->prepare("SELECT COUNT(*) FROM sqlite_master").value();
      ASSERT_TRUE(tables.step().value());
      EXPECT_EQ(tables.i64(0).value(), 0) << size << " bytes";
    }
    EXPECT_FALSE(open_shared_connection_as_is(path).ok()) << size << " bytes";
  }
}

TEST(SchemaOnAFullDisk, AnOldFileIsNotOpenedAsItStands) {
  sarvik::testing::SmallDisk disk(1 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const auto path = disk / "sarvik.db";
  ASSERT_TRUE(Connection::open(path.string()).value().execute_batch(kScriptOnlySchema).ok());
  disk.fill();
  auto opened = open_shared_connection_as_is(path);
  EXPECT_FALSE(opened.ok());
  ASSERT_TRUE(opened.ok() || opened.error().starts_with("Failed to open database: ")) << opened.error();
}

}  // namespace
}  // namespace sarvik::db
