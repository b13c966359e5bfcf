#pragma once
// The database file sarvik.db: where it is, the shared connection behind its
// lock, further connections for background jobs and one-off reads, and the
// copies taken at each start.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/poisonable.h"
#include "core/result.h"
#include "db/connection.h"

namespace sarvik::db {

inline constexpr const char* kDatabaseFileName = "sarvik.db";
inline constexpr const char* kBackupPrefix = "sarvik.db.bak-";

// A value that is set at most once and read from any thread afterwards.
template <class T>
class WriteOnce {
 public:
  // False, keeping the first value, when already set.
  bool set(T value) {
    std::lock_guard<std::mutex> held(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard<std::mutex> held(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// The path of the database file, set by setup after the start-up copy and
// before the shared connection opens; read by open_database and
// read_setting_direct.
extern WriteOnce<std::filesystem::path> DB_PATH;

// The one shared connection. A command body holds the lock for all of its
// database work and never calls another body that takes it (not re-entrant).
class DbState : public Poisonable<Connection> {
 public:
  DbState() = default;
  explicit DbState(Connection conn) : Poisonable<Connection>(std::in_place, std::move(conn)) {}
};

// Opens the shared connection at start-up: open, then the schema with the
// edit history emptied. Errors "Failed to open database: <e>" or the schema's.
Result<Connection> open_shared_connection(const std::filesystem::path& path);

// A connection of its own for a background job, with the schema brought up to
// date (the edit history kept). Uses DB_PATH, or sarvik.db in the working
// folder when it is unset. Errors "Failed to open database: <e>" and
// "Failed to create database tables: <e>"; the job ends as a failure.
Result<Connection> open_database();

// One value of the settings table, read on a connection of its own: nothing
// when DB_PATH is unset, the file cannot be opened, the key has no row or the
// query fails.
std::optional<std::string> read_setting_direct(const std::string& key);

// Copies the database file into the backups folder beside it as
// sarvik.db.bak-<nanoseconds since 1970> and prunes that folder to the newest
// `keep` entries named like copies. Gives the new copy's path, or nothing when
// no copy was made; never fails.
std::optional<std::filesystem::path> backup_database(const std::filesystem::path& db_path, std::uint32_t keep);

}  // namespace sarvik::db
