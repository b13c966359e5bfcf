#include "db/connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace sarvik::db {

class StatementCache {
 public:
  ~StatementCache() { clear(); }

  // Takes the statement for `sql` out of the cache, or null.
  sqlite3_stmt* take(const std::string& sql) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != sql) continue;
      sqlite3_stmt* stmt = it->second;
      entries_.erase(it);
      return stmt;
    }
    return nullptr;
  }

  // Puts a statement back as the most recently used; the least recently used
  // one is finalized when the cache is full.
  void give_back(std::string sql, sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    entries_.emplace_front(std::move(sql), stmt);
    while (entries_.size() > Connection::kStatementCacheCapacity) {
      sqlite3_finalize(entries_.back().second);
      entries_.pop_back();
    }
  }

  void clear() {
    for (auto& entry : entries_) sqlite3_finalize(entry.second);
    entries_.clear();
  }

 private:
  std::list<std::pair<std::string, sqlite3_stmt*>> entries_;
};

// ---- Statement --------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      sql_(std::move(other.sql_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    sql_ = std::move(other.sql_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!stmt_) return;
  if (cache_)
    cache_->give_back(std::move(sql_), stmt_);
  else
    sqlite3_finalize(stmt_);
  stmt_ = nullptr;
}

Error Statement::last_error() const { return error(sqlite3_errmsg(sqlite3_db_handle(stmt_))); }

Result<void> Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return last_error();
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return last_error();
  return {};
}

Result<void> Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return last_error();
  return {};
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error e = last_error();
  sqlite3_reset(stmt_);
  return e;
}

Result<void> Statement::run() {
  for (;;) {
    SARVIK_ASSIGN_OR_RETURN(const bool row, step());
    if (!row) break;
  }
  sqlite3_reset(stmt_);
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Error Statement::column_type_error(int column) const {
  static constexpr const char* kTypeNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
  const int type = sqlite3_column_type(stmt_, column);
  const char* name = sqlite3_column_name(stmt_, column);
  return error(std::string("Invalid column type ") + kTypeNames[std::clamp(type, 1, 5)] +
               " at index: " + std::to_string(column) + ", name: " + (name ? name : ""));
}

Result<std::string> Statement::text(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return column_type_error(column);
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (is_null(column)) return std::optional<std::string>();
  SARVIK_ASSIGN_OR_RETURN(std::string value, text(column));
  return std::optional<std::string>(std::move(value));
}

Result<std::int64_t> Statement::i64(int column) const {
  if (sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return column_type_error(column);
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

Result<std::optional<std::int64_t>> Statement::optional_i64(int column) const {
  if (is_null(column)) return std::optional<std::int64_t>();
  SARVIK_ASSIGN_OR_RETURN(std::int64_t value, i64(column));
  return std::optional<std::int64_t>(value);
}

Result<std::int32_t> Statement::i32(int column) const {
  SARVIK_ASSIGN_OR_RETURN(const std::int64_t value, i64(column));
  if (value < INT32_MIN || value > INT32_MAX)
    return error("Integer " + std::to_string(value) + " out of range at index " + std::to_string(column));
  return static_cast<std::int32_t>(value);
}

Result<std::optional<std::int32_t>> Statement::optional_i32(int column) const {
  if (is_null(column)) return std::optional<std::int32_t>();
  SARVIK_ASSIGN_OR_RETURN(std::int32_t value, i32(column));
  return std::optional<std::int32_t>(value);
}

// ---- Connection -------------------------------------------------------------

void Connection::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::Connection() : cache_(std::make_unique<StatementCache>()) {}
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() {
  // Cached statements must be finalized before the handle closes.
  if (cache_) cache_->clear();
}

namespace {

// SQLite creates new files with mode 0644; the database holds provider keys,
// so a missing plain-path file is made first, empty and 0600. SQLite gives its
// journal the mode of the main file.
void precreate_private_file(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.rfind("file:", 0) == 0) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

Result<Connection> Connection::open(const std::string& path) {
  precreate_private_file(path);
  sqlite3* raw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection conn;
  conn.db_.reset(raw);
  if (rc != SQLITE_OK) {
    return error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  // Debian's SQLite leaves foreign keys off by default; the cascade from
  // recordings to steps depends on them.
  SARVIK_TRY(conn.execute_batch("PRAGMA foreign_keys = ON;"));
  return conn;
}

Result<void> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return error(std::move(text));
  }
  return {};
}

Result<Statement> Connection::prepare(const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return error(sqlite3_errmsg(db_.get()));
  }
  return Statement(stmt, nullptr, {});
}

Result<Statement> Connection::prepare_cached(const std::string& sql) {
  if (sqlite3_stmt* stmt = cache_->take(sql)) return Statement(stmt, cache_.get(), sql);
  SARVIK_ASSIGN_OR_RETURN(Statement fresh, prepare(sql));
  sqlite3_stmt* stmt = std::exchange(fresh.stmt_, nullptr);
  return Statement(stmt, cache_.get(), sql);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_.get()); }

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }

std::string Connection::last_error_text() const { return sqlite3_errmsg(db_.get()); }

std::string Connection::file_name() const {
  const char* name = db_ ? sqlite3_db_filename(db_.get(), "main") : nullptr;
  return name ? name : "";
}

// ---- Transaction ------------------------------------------------------------

Result<Transaction> Transaction::begin(Connection& conn) {
  if (auto begun = conn.execute_batch("BEGIN"); !begun) return error("BEGIN: " + begun.error());
  return Transaction(conn);
}

Result<void> Transaction::commit() {
  if (!conn_) return {};
  auto committed = conn_->execute_batch("COMMIT");
  if (!committed) {
    rollback();
    return error("COMMIT: " + committed.error());
  }
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!conn_) return;
  // SQLite may have rolled back by itself after some errors.
  if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
  conn_ = nullptr;
}

// ---- Savepoint --------------------------------------------------------------

namespace {
constexpr const char* kSavepointName = "sarvik_editor";
}  // namespace

Result<Savepoint> Savepoint::begin(Connection& conn) {
  SARVIK_TRY(conn.execute_batch(std::string("SAVEPOINT ") + kSavepointName));
  return Savepoint(conn);
}

Savepoint::~Savepoint() {
  if (!conn_) return;
  (void)conn_->execute_batch(std::string("ROLLBACK TO ") + kSavepointName + "; RELEASE " + kSavepointName);
}

Result<void> Savepoint::release() {
  auto released = conn_->execute_batch(std::string("RELEASE ") + kSavepointName);
  if (!released) return released;  // the destructor rolls back
  conn_ = nullptr;
  return {};
}

}  // namespace sarvik::db
