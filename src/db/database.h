#pragma once
// The database file sarvik.db: where it is, the shared connection behind its
// lock, further connections for background jobs and one-off reads, and the
// copies taken at each start.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/poisonable.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/screenshot_store.h"

namespace sarvik::db {

inline constexpr const char* kDatabaseFileName = "sarvik.db";
inline constexpr const char* kBackupPrefix = "sarvik.db.bak-";

// The one shared connection. A command body holds the lock for all of its
// database work and never calls another body that takes it (not re-entrant).
// The store of the screenshot files the rows name travels with it: every body
// that removes, copies or writes a step's picture holds the connection too.
// The store is shared, since the recorder's workers may outlast the state.
class DbState : public Poisonable<Connection> {
 public:
  DbState(Connection conn, std::shared_ptr<ScreenshotStore> screenshots)
      : Poisonable<Connection>(std::in_place, std::move(conn)), screenshots_(std::move(screenshots)) {}

  ScreenshotStore& screenshots() const { return *screenshots_; }
  const std::shared_ptr<ScreenshotStore>& shared_screenshots() const { return screenshots_; }

 private:
  std::shared_ptr<ScreenshotStore> screenshots_;
};

// Opens the shared connection at start-up: open, then the schema with the
// edit history emptied. Errors "Failed to open database: <e>" or the schema's.
Result<Connection> open_shared_connection(const std::filesystem::path& path);

// The shared connection on a disk too full for the schema step: the file as
// it stands, which must already hold the recordings and steps tables, so the
// user can still list and delete recordings to make room. Errors "Failed to
// open database: <e>".
Result<Connection> open_shared_connection_as_is(const std::filesystem::path& path);

// A connection of its own for a background job on the database file `file`
// (the one setup opened; empty: sarvik.db in the working folder), with the
// schema brought up to date (the edit history kept). Errors "Failed to open
// database: <e>" and "Failed to create database tables: <e>"; the job ends as
// a failure.
Result<Connection> open_database(const std::filesystem::path& file);

// One value of the settings table of `file`, read on a connection of its own:
// nothing when `file` is empty, cannot be opened, the key has no row or the
// query fails.
std::optional<std::string> read_setting_direct(const std::filesystem::path& file, const std::string& key);

// What PRAGMA quick_check found in a database file.
enum class FileCheck { sound, damaged, unreadable };
struct CheckResult {
  FileCheck kind = FileCheck::unreadable;
  std::string detail;  // SQLite's findings or error text
};

// Opens `path` read-only and runs PRAGMA quick_check on it.
CheckResult check_database_file(const std::filesystem::path& path);

// The newest copy in the backups folder beside `db_path` that passes the
// quick check, if any.
std::optional<std::filesystem::path> newest_good_backup(const std::filesystem::path& db_path);

// The start-up error for a damaged database: SQLite's findings, the newest
// good backup and how to put it back.
std::string damaged_database_text(const std::filesystem::path& db_path, const std::string& findings);

// The start-up copy. Opens the database file (a journal left by a killed
// save is rolled back) and runs the quick check; a damaged file gives
// damaged_database_text and no copy. A sound one is copied through SQLite's
// backup API into the backups folder beside it as sarvik.db.bak-<nanoseconds
// since 1970>, private to the user. Nothing when there is no file yet, it
// cannot be read now, or the copy fails. Older copies are left alone: they
// go only once the start has succeeded (prune_backups).
Result<std::optional<std::filesystem::path>> take_startup_copy(const std::filesystem::path& db_path);

// Prunes the backups folder beside `db_path` to the newest `keep` entries
// named like copies.
void prune_backups(const std::filesystem::path& db_path, std::uint32_t keep);

// take_startup_copy, then prune_backups; nothing when keep is 0 or no copy
// was made (a damaged file included). Never fails.
std::optional<std::filesystem::path> backup_database(const std::filesystem::path& db_path, std::uint32_t keep);

}  // namespace sarvik::db
