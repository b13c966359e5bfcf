#include "db/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <cerrno>
#include <vector>

#include "core/paths.h"
#include "core/time.h"
#include "db/schema.h"

namespace sarvik::db {

namespace fs = std::filesystem;

namespace {

Result<Connection> open_file(const fs::path& path) {
  auto conn = Connection::open(path.string());
  if (!conn) return error("Failed to open database: " + conn.error());
  return conn;
}

}  // namespace

Result<Connection> open_shared_connection(const fs::path& path) {
  SARVIK_ASSIGN_OR_RETURN(Connection conn, open_file(path));
  SARVIK_TRY(create_tables(conn, EditHistory::clear));
  return conn;
}

Result<Connection> open_shared_connection_as_is(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return error("Failed to open database: " + path.string() + " does not exist");
  SARVIK_ASSIGN_OR_RETURN(Connection conn, open_file(path));
  auto tables =
      conn.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('recordings', 'steps')");
  if (!tables) return error("Failed to open database: " + tables.error());
  auto row = tables->step();
  if (!row) return error("Failed to open database: " + row.error());
  auto count = tables->i64(0);
  if (!*row || !count || *count != 2) return error("Failed to open database: it holds no recordings");
  return conn;
}

Result<Connection> open_database(const fs::path& file) {
  const fs::path path = file.empty() ? fs::path(kDatabaseFileName) : file;
  SARVIK_ASSIGN_OR_RETURN(Connection conn, open_file(path));
  SARVIK_TRY(create_tables(conn, EditHistory::keep));
  return conn;
}

std::optional<std::string> read_setting_direct(const fs::path& file, const std::string& key) {
  if (file.empty()) return std::nullopt;
  auto conn = Connection::open(file.string());
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->text(0);
  if (!value) return std::nullopt;
  return std::move(value).value();
}

namespace {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

struct BackupCloser {
  void operator()(sqlite3_backup* b) const { sqlite3_backup_finish(b); }
};

bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// PRAGMA quick_check on an open handle: sound, damaged (with SQLite's
// findings) or not checkable (the file could not be read at all).
CheckResult quick_check(sqlite3* db) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) return {is_damage(rc) ? FileCheck::damaged : FileCheck::unreadable, sqlite3_errmsg(db)};
  std::string findings;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const std::string line = text ? text : "";
    if (line == "ok") continue;
    if (!findings.empty()) findings += "; ";
    findings += line;
    if (findings.size() > 300) break;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    return {is_damage(rc) ? FileCheck::damaged : FileCheck::unreadable, sqlite3_errmsg(db)};
  if (!findings.empty()) return {FileCheck::damaged, findings};
  return {FileCheck::sound, ""};
}

std::vector<fs::path> copies_in(const fs::path& backups) {
  std::error_code ec;
  std::vector<fs::path> entries;
  fs::directory_iterator it(backups, ec);
  if (ec) return entries;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().filename().string().starts_with(kBackupPrefix)) entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Writes `from` page by page into a new private file at `to` through
// SQLite's backup API, which reads the database as a reader sees it (never
// a page of an unfinished save), then moves it into place.
bool copy_through_sqlite(sqlite3* from, const fs::path& to) {
  const fs::path part = to.parent_path() / ("." + to.filename().string() + ".part");
  std::error_code ec;
  fs::remove(part, ec);
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  bool ok = false;
  {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(part.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    SqliteHandle dest(raw);
    if (rc == SQLITE_OK) {
      std::unique_ptr<sqlite3_backup, BackupCloser> backup(sqlite3_backup_init(raw, "main", from, "main"));
      if (backup) {
        const int step = sqlite3_backup_step(backup.get(), -1);
        ok = step == SQLITE_DONE && sqlite3_backup_finish(backup.release()) == SQLITE_OK;
      }
    }
  }
  if (ok && ::rename(part.c_str(), to.c_str()) == 0) return true;
  fs::remove(part, ec);
  return false;
}

}  // namespace

CheckResult check_database_file(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) return {FileCheck::unreadable, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
  return quick_check(raw);
}

std::optional<fs::path> newest_good_backup(const fs::path& db_path) {
  std::vector<fs::path> copies = copies_in(db_path.parent_path() / "backups");
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(*it, ec))) continue;
    // SQLite takes a file too short for its header as an empty database,
    // which passes the check and holds nothing.
    if (fs::file_size(*it, ec) < 512 || ec) continue;
    if (check_database_file(*it).kind == FileCheck::sound) return *it;
  }
  return std::nullopt;
}

std::string damaged_database_text(const fs::path& db_path, const std::string& findings) {
  std::string text = "The database " + db_path.string() + " is damaged (" + findings + ").";
  if (auto good = newest_good_backup(db_path)) {
    text += " The newest good backup is " + good->string() + ". To restore it, quit Sarvik and copy it over " +
            db_path.string() + " (removing " + db_path.string() + "-journal if there is one).";
  } else {
    text += " No good backup was found in " + (db_path.parent_path() / "backups").string() +
            ". Move the damaged file aside to start with an empty database.";
  }
  return text;
}

Result<std::optional<fs::path>> take_startup_copy(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) return std::optional<fs::path>();
  const fs::path folder = db_path.parent_path();
  if (folder.empty()) return std::optional<fs::path>();
  // Read-write, so that a journal left by a save that was killed is rolled
  // back before anything is checked or copied.
  auto conn = Connection::open(db_path.string());
  if (!conn) return std::optional<fs::path>();
  const CheckResult checked = quick_check(conn->handle());
  if (checked.kind == FileCheck::damaged) return error(damaged_database_text(db_path, checked.detail));
  // Not readable now: the open that follows reports why.
  if (checked.kind != FileCheck::sound) return std::optional<fs::path>();

  const fs::path backups = folder / "backups";
  if (!paths::ensure_private_dir(backups)) return std::optional<fs::path>();
  const std::int64_t ns = std::max<std::int64_t>(0, unix_ns());
  const fs::path copy = backups / (std::string(kBackupPrefix) + std::to_string(ns));
  if (!copy_through_sqlite(conn->handle(), copy)) return std::optional<fs::path>();
  return std::optional<fs::path>(copy);
}

void prune_backups(const fs::path& db_path, std::uint32_t keep) {
  const std::vector<fs::path> entries = copies_in(db_path.parent_path() / "backups");
  // Deleted as files: a folder named like a copy cannot be removed this way,
  // stays on disk and still counts as removed.
  for (std::size_t i = 0; entries.size() > keep && entries.size() - i > keep; ++i) ::unlink(entries[i].c_str());
}

std::optional<fs::path> backup_database(const fs::path& db_path, std::uint32_t keep) {
  if (keep == 0) return std::nullopt;
  auto copy = take_startup_copy(db_path);
  if (!copy || !*copy) return std::nullopt;
  prune_backups(db_path, keep);
  return *copy;
}

}  // namespace sarvik::db
