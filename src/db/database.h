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

// Copies the database file into the backups folder beside it as
// sarvik.db.bak-<nanoseconds since 1970> and prunes that folder to the newest
// `keep` entries named like copies. Gives the new copy's path, or nothing when
// no copy was made; never fails.
std::optional<std::filesystem::path> backup_database(const std::filesystem::path& db_path, std::uint32_t keep);

}  // namespace sarvik::db
