#pragma once
// The database file sarvik.db: where it is, the shared connection behind its
// lock, further connections for background jobs and one-off reads, and the
// copies taken at each start.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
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
// it stands, which must already hold every table and column of this version,
// so the user can still list and delete recordings to make room. Errors
// "Failed to open database: <e>".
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

// What a check of a database file found.
enum class FileCheck {
  sound,
  damaged,
  unreadable,
  // Stopped from another thread before it was done (CheckStop).
  stopped,
};
struct CheckResult {
  FileCheck kind = FileCheck::unreadable;
  std::string detail;  // SQLite's findings or error text
};

// Lets another thread stop a full check under way: request() interrupts the
// check running now and makes every later one end as stopped.
class CheckStop {
 public:
  void request();
  bool requested();
  // Used by the check: false when a stop came first (the check then does not
  // run); `db` can be interrupted until left().
  bool entered(sqlite3* db);
  void left();

 private:
  std::mutex mutex_;
  sqlite3* running_ = nullptr;
  bool requested_ = false;
};

// Opens `path` read-only and runs PRAGMA quick_check on it: the pages and
// records, not whether every index matches its table.
CheckResult check_database_file(const std::filesystem::path& path);

// Opens `path` read-only and runs PRAGMA integrity_check on it, which also
// finds an index that no longer matches its table (damage the quick check
// passes). Several times slower than the quick check.
CheckResult check_database_fully(const std::filesystem::path& path, CheckStop* stop = nullptr);

// The newest copy in the backups folder beside `db_path` that passes the
// full check, if any (none once `stop` is requested).
std::optional<std::filesystem::path> newest_good_backup(const std::filesystem::path& db_path,
                                                        CheckStop* stop = nullptr);

// The start-up error for a damaged database: SQLite's findings, the newest
// good backup and how to put it back.
std::string damaged_database_text(const std::filesystem::path& db_path, const std::string& findings);

// The notice for damage that only the full check of a start-up copy found:
// the start went on, the copy was dropped and the older backups stay.
std::string hidden_damage_text(const std::filesystem::path& db_path, const std::string& findings,
                               CheckStop* stop = nullptr);

// What the start-up copy left: the copy, still to be checked in full and
// named as hidden work (`pending`), or none; `no_room` when it was skipped
// because the disk had too little space for it.
struct StartupCopy {
  std::optional<std::filesystem::path> pending;
  bool no_room = false;
};

// The start-up copy. Opens the database file (a journal left by a killed
// save is rolled back) and runs the quick check; a damaged file gives
// damaged_database_text and no copy. A sound one is copied through SQLite's
// backup API into the backups folder beside it, private to the user, as the
// hidden work file of sarvik.db.bak-<nanoseconds since 1970>; work files of
// earlier starts that never finished their check are removed first. No copy
// when there is no file yet, it cannot be read now, the copy fails, or the
// disk would keep less than the space reserve free. Older copies are left
// alone: they go only once the new one has passed (keep_checked_copy).
Result<StartupCopy> take_startup_copy(const std::filesystem::path& db_path);

// What became of a start-up copy.
struct CheckedCopy {
  // The copy under its own name, when it passed.
  std::optional<std::filesystem::path> kept;
  // SQLite's findings, when the full check found damage.
  std::optional<std::string> damage;
};

// Runs the full check on the work file `pending` of take_startup_copy. A copy
// that passes takes its name as a backup and the folder is pruned to `keep`;
// any other (damaged, unreadable, stopped) is removed and the older backups
// stay as they are, so a copy that failed never displaces one that passed.
CheckedCopy keep_checked_copy(const std::filesystem::path& db_path, const std::filesystem::path& pending,
                              std::uint32_t keep, CheckStop* stop = nullptr);

// Prunes the backups folder beside `db_path` to the newest `keep` entries
// named like copies.
void prune_backups(const std::filesystem::path& db_path, std::uint32_t keep);

// take_startup_copy, then keep_checked_copy: the path of the new copy when
// it passed and was kept; nothing when keep is 0 or no copy was kept (a
// damaged file included). Never fails.
std::optional<std::filesystem::path> backup_database(const std::filesystem::path& db_path, std::uint32_t keep);

}  // namespace sarvik::db
