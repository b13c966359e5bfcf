#include "db/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.h"
#include "core/time.h"
#include "db/schema.h"
#include "db/space_reserve.h"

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
  // On a full disk a file that lacks a table or a column of this version
  // cannot get it, and the commands would fail on it one by one. One that
  // has them all is left unchanged by the schema step, which then needs no
  // room.
  if (auto whole = create_tables(conn, EditHistory::keep); !whole)
    return error("Failed to open database: its tables are not those of this version (" + whole.error() + ")");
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

bool is_no_room(int code) { return (code & 0xff) == SQLITE_FULL; }

CheckResult failed_check(sqlite3* db, int rc) {
  if ((rc & 0xff) == SQLITE_INTERRUPT) return {FileCheck::stopped, sqlite3_errmsg(db)};
  return {is_damage(rc) ? FileCheck::damaged : FileCheck::unreadable, sqlite3_errmsg(db)};
}

// PRAGMA quick_check or integrity_check on an open handle: sound, damaged
// (with SQLite's findings) or not checkable (the file could not be read).
CheckResult run_check(sqlite3* db, const char* pragma) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, pragma, -1, &raw, nullptr);
  std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
  if (rc != SQLITE_OK) return failed_check(db, rc);
  std::string findings;
  while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    const std::string line = text ? text : "";
    if (line == "ok") continue;
    if (!findings.empty()) findings += "; ";
    findings += line;
    if (findings.size() > 300) break;
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failed_check(db, rc);
  if (!findings.empty()) return {FileCheck::damaged, findings};
  return {FileCheck::sound, ""};
}

CheckResult quick_check(sqlite3* db) { return run_check(db, "PRAGMA quick_check"); }

// The hidden work file a copy is written to and checked under.
fs::path pending_name(const fs::path& copy) { return copy.parent_path() / ("." + copy.filename().string() + ".part"); }

bool is_pending_name(const std::string& name) {
  return name.starts_with("." + std::string(kBackupPrefix)) && name.ends_with(".part");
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

// Work files of starts that ended before their copy was checked: never
// passed, so never kept. Only regular files of that exact form go.
void remove_unchecked_copies(const fs::path& backups) {
  std::error_code ec;
  fs::directory_iterator it(backups, ec);
  if (ec) return;
  std::vector<fs::path> stale;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_pending_name(it->path().filename().string()) && it->is_regular_file(ec) && !it->is_symlink(ec))
      stale.push_back(it->path());
  }
  for (const auto& path : stale) ::unlink(path.c_str());
}

enum class Copied { done, failed, no_room };

// Writes `from` page by page into a new private file at `to` through
// SQLite's backup API, which reads the database as a reader sees it (never
// a page of an unfinished save).
Copied copy_through_sqlite(sqlite3* from, const fs::path& to) {
  std::error_code ec;
  fs::remove(to, ec);
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return errno == ENOSPC || errno == EDQUOT ? Copied::no_room : Copied::failed;
  ::close(fd);
  Copied result = Copied::failed;
  {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(to.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    SqliteHandle dest(raw);
    if (rc == SQLITE_OK) {
      std::unique_ptr<sqlite3_backup, BackupCloser> backup(sqlite3_backup_init(raw, "main", from, "main"));
      if (backup) {
        const int step = sqlite3_backup_step(backup.get(), -1);
        const int finished = sqlite3_backup_finish(backup.release());
        if (step == SQLITE_DONE && finished == SQLITE_OK)
          result = Copied::done;
        else if (is_no_room(step) || is_no_room(finished))
          result = Copied::no_room;
      }
    }
  }
  if (result != Copied::done) fs::remove(to, ec);
  return result;
}

}  // namespace

void CheckStop::request() {
  std::lock_guard<std::mutex> held(mutex_);
  requested_ = true;
  if (running_) sqlite3_interrupt(running_);
}

bool CheckStop::requested() {
  std::lock_guard<std::mutex> held(mutex_);
  return requested_;
}

bool CheckStop::entered(sqlite3* db) {
  std::lock_guard<std::mutex> held(mutex_);
  if (requested_) return false;
  running_ = db;
  return true;
}

void CheckStop::left() {
  std::lock_guard<std::mutex> held(mutex_);
  running_ = nullptr;
}

CheckResult check_database_file(const fs::path& path) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) return {FileCheck::unreadable, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
  return quick_check(raw);
}

CheckResult check_database_fully(const fs::path& path, CheckStop* stop) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) return {FileCheck::unreadable, raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)};
  if (stop && !stop->entered(raw)) return {FileCheck::stopped, "stopped"};
  CheckResult result = run_check(raw, "PRAGMA integrity_check");
  if (stop) stop->left();
  return result;
}

std::optional<fs::path> newest_good_backup(const fs::path& db_path, CheckStop* stop) {
  std::vector<fs::path> copies = copies_in(db_path.parent_path() / "backups");
  for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(*it, ec))) continue;
    // SQLite takes a file too short for its header as an empty database,
    // which passes the check and holds nothing.
    if (fs::file_size(*it, ec) < 512 || ec) continue;
    const FileCheck kind = check_database_fully(*it, stop).kind;
    if (kind == FileCheck::sound) return *it;
    if (kind == FileCheck::stopped) break;
  }
  return std::nullopt;
}

namespace {

std::string restore_advice(const fs::path& db_path, CheckStop* stop = nullptr) {
  if (auto good = newest_good_backup(db_path, stop)) {
    return " The newest good backup is " + good->string() + ". To restore it, quit Sarvik and copy it over " +
           db_path.string() + " (removing " + db_path.string() + "-journal if there is one).";
  }
  return " No good backup was found in " + (db_path.parent_path() / "backups").string() +
         ". Move the damaged file aside to start with an empty database.";
}

}  // namespace

std::string damaged_database_text(const fs::path& db_path, const std::string& findings) {
  return "The database " + db_path.string() + " is damaged (" + findings + ")." + restore_advice(db_path);
}

std::string hidden_damage_text(const fs::path& db_path, const std::string& findings, CheckStop* stop) {
  return "The database " + db_path.string() + " is damaged (" + findings +
         "): some recordings may not open. This start's backup was not kept, so it replaces none of the good ones." +
         restore_advice(db_path, stop);
}

Result<StartupCopy> take_startup_copy(const fs::path& db_path) {
  std::error_code ec;
  if (!fs::exists(db_path, ec)) return StartupCopy{};
  const fs::path folder = db_path.parent_path();
  if (folder.empty()) return StartupCopy{};
  // Read-write, so that a journal left by a save that was killed is rolled
  // back before anything is checked or copied.
  auto conn = Connection::open(db_path.string());
  if (!conn) return StartupCopy{};
  const CheckResult checked = quick_check(conn->handle());
  if (checked.kind == FileCheck::damaged) return error(damaged_database_text(db_path, checked.detail));
  // Not readable now: the open that follows reports why.
  if (checked.kind != FileCheck::sound) return StartupCopy{};

  const fs::path backups = folder / "backups";
  if (!paths::ensure_private_dir(backups)) return StartupCopy{};
  remove_unchecked_copies(backups);
  // The copy never takes the room a delete on a full disk needs.
  std::error_code size_ec, space_ec;
  const auto size = fs::file_size(db_path, size_ec);
  const auto space = fs::space(backups, space_ec);
  if (!size_ec && !space_ec && space.available < size + kSpaceReserveBytes) return StartupCopy{std::nullopt, true};
  const std::int64_t ns = std::max<std::int64_t>(0, unix_ns());
  const fs::path pending = pending_name(backups / (std::string(kBackupPrefix) + std::to_string(ns)));
  switch (copy_through_sqlite(conn->handle(), pending)) {
    case Copied::done: return StartupCopy{pending, false};
    case Copied::no_room: return StartupCopy{std::nullopt, true};
    case Copied::failed: break;
  }
  return StartupCopy{};
}

CheckedCopy keep_checked_copy(const fs::path& db_path, const fs::path& pending, std::uint32_t keep, CheckStop* stop) {
  CheckedCopy out;
  const std::string name = pending.filename().string();
  if (!is_pending_name(name)) return out;
  const CheckResult checked = check_database_fully(pending, stop);
  std::error_code ec;
  const fs::path copy = pending.parent_path() / name.substr(1, name.size() - 1 - std::string_view(".part").size());
  if (checked.kind == FileCheck::sound && ::rename(pending.c_str(), copy.c_str()) == 0) {
    prune_backups(db_path, keep);
    out.kept = copy;
    return out;
  }
  fs::remove(pending, ec);
  if (checked.kind == FileCheck::damaged) out.damage = checked.detail;
  return out;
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
  if (!copy || !copy->pending) return std::nullopt;
  return keep_checked_copy(db_path, *copy->pending, keep).kept;
}

}  // namespace sarvik::db
