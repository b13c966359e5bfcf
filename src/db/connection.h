#pragma once
// A small RAII binding over SQLite: one Connection per sqlite3 handle, with a
// cache of prepared statements keyed by SQL text, and Statement handles that
// either finalize themselves or go back to that cache.
//
// Error texts are SQLite's own messages, so a command can pass them on.

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace sarvik::db {

// What a query that must give a row gives when it gives none.
inline constexpr const char* kNoRowsText = "Query returned no rows";

class StatementCache;

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, std::int32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
  Result<void> bind_null(int index);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  }

  // Binds ?1, ?2, ... in order.
  template <class... Args>
  Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> out;
    ((out.ok() ? (void)(out = bind(++index, args)) : (void)0), ...);
    return out;
  }

  // Advances to the next row: true when there is one, false when done.
  Result<bool> step();
  // Runs a statement that gives no rows.
  Result<void> run();
  // Makes the statement ready to run again, keeping nothing bound.
  void reset();

  // Typed column reads of the current row; a value of another type is an
  // error naming the column.
  bool is_null(int column) const;
  Result<std::string> text(int column) const;
  Result<std::optional<std::string>> optional_text(int column) const;
  Result<std::int64_t> i64(int column) const;
  Result<std::optional<std::int64_t>> optional_i64(int column) const;
  Result<std::int32_t> i32(int column) const;
  Result<std::optional<std::int32_t>> optional_i32(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, StatementCache* cache, std::string sql)
      : stmt_(stmt), cache_(cache), sql_(std::move(sql)) {}
  Error last_error() const;
  Error column_type_error(int column) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  StatementCache* cache_ = nullptr;  // non-null: goes back to the cache
  std::string sql_;
};

class Connection {
 public:
  static constexpr std::size_t kStatementCacheCapacity = 16;

  Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` read-write, creating it when missing (URI names allowed,
  // no SQLite handle mutex), with extended result codes, a 5000 ms busy
  // timeout and foreign keys enforced. A file it creates is private to the
  // user, since it will hold provider keys.
  static Result<Connection> open(const std::string& path);

  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_.get(); }

  // Runs one or more statements that give no rows.
  Result<void> execute_batch(const std::string& sql);
  Result<Statement> prepare(const std::string& sql);
  // Like prepare, but reuses a statement from this connection's cache.
  Result<Statement> prepare_cached(const std::string& sql);

  std::int64_t changes() const;
  bool in_transaction() const;
  std::string last_error_text() const;
  // The file of the main database; empty for one held in memory.
  std::string file_name() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  std::unique_ptr<sqlite3, Closer> db_;
  // Owned apart from the connection so statements out of the cache keep a
  // stable pointer when the connection moves. Declared after db_ so it is
  // destroyed (finalizing its statements) before the handle closes.
  std::unique_ptr<StatementCache> cache_;
};

// One explicit transaction: "BEGIN" when made, "ROLLBACK" when destroyed
// without a successful commit.
class Transaction {
 public:
  // Fails with "BEGIN: <message>".
  static Result<Transaction> begin(Connection& conn);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() { rollback(); }

  // Fails with "COMMIT: <message>". A failed COMMIT leaves SQLite's
  // transaction open; it is rolled back here so that later statements on the
  // connection do not run inside it.
  Result<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

// A savepoint: works alone (as a deferred transaction) and inside a
// transaction or savepoint the caller opened, so a multi-statement change
// nests in its caller's. Rolled back when dropped unreleased. Errors are
// SQLite's messages.
class Savepoint {
 public:
  static Result<Savepoint> begin(Connection& conn);
  Savepoint(Savepoint&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Savepoint& operator=(Savepoint&&) = delete;
  ~Savepoint();
  Result<void> release();

 private:
  explicit Savepoint(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace sarvik::db
