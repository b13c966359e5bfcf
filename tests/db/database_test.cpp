#include "db/database.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <vector>

#include "db/schema.h"
#include "support/hidden_damage.h"
#include "support/temp_dir.h"

namespace sarvik::db {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// The one value of a table `t`, as a fresh read-only connection sees it.
std::string value_in(const fs::path& file) {
  auto conn = Connection::open(file.string()).value();
  auto stmt = conn.prepare("SELECT group_concat(v) FROM t");
  if (!stmt) return "error: " + stmt.error();
  if (!stmt->step().value()) return "no row";
  return stmt->is_null(0) ? "NULL" : stmt->text(0).value();
}

void make_database(const fs::path& file, const std::string& value) {
  auto conn = Connection::open(file.string()).value();
  ASSERT_TRUE(conn.execute_batch("CREATE TABLE t (v TEXT); INSERT INTO t VALUES ('" + value + "')").ok());
}

class BackupTest : public ::testing::Test {
 protected:
  BackupTest() { make_database(db_, "database bytes"); }
  sarvik::testing::TempDir dir_;
  fs::path db_ = dir_ / "sarvik.db";
  fs::path backups_ = dir_ / "backups";
};

TEST_F(BackupTest, CopiesPrivatelyAndKeepsTheNewest) {
  fs::create_directories(backups_);
  const std::vector<std::string> earlier = {"sarvik.db.bak-0", "sarvik.db.bak-1700000000000000001",
                                            "sarvik.db.bak-1700000000000000002", "sarvik.db.bak-1700000000000000003",
                                            "sarvik.db.bak-1700000000000000004"};
  for (const auto& name : earlier) write_file(backups_ / name, "old");
  // Not named like a copy: never counted, never removed.
  for (const char* name : {"sarvik.db.bak", "x-sarvik.db.bak-1", "notes.txt"}) write_file(backups_ / name, "");

  const auto copy = backup_database(db_, 5);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->parent_path(), backups_);
  const std::string name = copy->filename().string();
  ASSERT_TRUE(name.starts_with("sarvik.db.bak-"));
  EXPECT_EQ(name.size(), std::string("sarvik.db.bak-").size() + 19);
  EXPECT_EQ(value_in(*copy), "database bytes");
  EXPECT_EQ(mode_of(*copy), 0600u);

  // The count-0 copy sorts first and goes; the four newest earlier ones stay.
  std::vector<std::string> expected = {name,
                                       "notes.txt",
                                       "sarvik.db.bak",
                                       "sarvik.db.bak-1700000000000000001",
                                       "sarvik.db.bak-1700000000000000002",
                                       "sarvik.db.bak-1700000000000000003",
                                       "sarvik.db.bak-1700000000000000004",
                                       "x-sarvik.db.bak-1"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(backups_), expected);
}

TEST_F(BackupTest, FolderNamedLikeACopyCountsButStays) {
  fs::create_directories(backups_ / "sarvik.db.bak-1000000000000000000");
  write_file(backups_ / "sarvik.db.bak-1000000000000000001", "old");
  const auto copy = backup_database(db_, 1);
  ASSERT_TRUE(copy);
  // The folder could not be deleted as a file but counted as removed; the
  // file after it was removed too, so only the folder and the new copy remain.
  EXPECT_EQ(names_in(backups_),
            (std::vector<std::string>{"sarvik.db.bak-1000000000000000000", copy->filename().string()}));
}

TEST_F(BackupTest, ADamagedFileIsNeitherCopiedNorAllowedToPruneTheGoodCopies) {
  std::vector<fs::path> good;
  for (int i = 0; i < 5; ++i) good.push_back(backup_database(db_, 5).value());
  const std::vector<std::string> before = names_in(backups_);
  // Not a database at all, and a database whose table pages were overwritten.
  const auto garbage = [&] { write_file(db_, std::string(8192, 'x')); };
  const auto torn_pages = [&] {
    std::fstream f(db_, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 + 8);
    f << std::string(200, '\x7f');
  };
  for (const auto& damage : {std::function<void()>(torn_pages), std::function<void()>(garbage)}) {
    auto conn = Connection::open(db_.string()).value();
    ASSERT_TRUE(conn.execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                                   "INSERT INTO t SELECT printf('%0500d', i) FROM n")
                    .ok());
    damage();
    for (int start = 0; start < 5; ++start) {
      EXPECT_FALSE(backup_database(db_, 5));
      const auto copy = take_startup_copy(db_);
      ASSERT_FALSE(copy.ok());
      EXPECT_EQ(copy.error().rfind("The database " + db_.string() + " is damaged (", 0), 0u) << copy.error();
      EXPECT_NE(copy.error().find("The newest good backup is " + good.back().string() +
                                  ". To restore it, quit Sarvik and copy it over " + db_.string()),
                std::string::npos)
          << copy.error();
    }
    EXPECT_EQ(names_in(backups_), before);
    make_database(dir_ / "fresh.db", "database bytes");
    fs::rename(dir_ / "fresh.db", db_);
  }
  for (const auto& copy : good) EXPECT_EQ(value_in(copy), "database bytes");
  // With no good copy left, the text says so.
  for (const auto& copy : good) write_file(copy, "x");
  write_file(db_, std::string(8192, 'x'));
  const auto none = take_startup_copy(db_);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().find("No good backup was found in " + backups_.string()), std::string::npos) << none.error();
}

std::int64_t steps_in(const fs::path& file) {
  auto conn = Connection::open(file.string()).value();
  auto stmt = conn.prepare("SELECT count(*) FROM steps WHERE recording_id = 'r'").value();
  EXPECT_TRUE(stmt.step().value());
  return stmt.i64(0).value();
}

TEST_F(BackupTest, DamageOnlyTheFullCheckSeesNeverDisplacesTheGoodCopies) {
  {
    auto conn = Connection::open(db_.string()).value();
    ASSERT_TRUE(create_tables(conn));
    ASSERT_TRUE(conn.execute_batch("INSERT INTO recordings (id) VALUES ('r');"
                                   "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
                                   "INSERT INTO steps (id, recording_id, order_index) SELECT 's' || i, 'r', i FROM n")
                    .ok());
  }
  // The work file of a start that ended while its copy was checked.
  fs::create_directories(backups_);
  write_file(backups_ / ".sarvik.db.bak-1700000000000000000.part", "unchecked");
  std::vector<fs::path> good;
  for (int i = 0; i < 5; ++i) good.push_back(backup_database(db_, 5).value());
  const std::vector<std::string> before = names_in(backups_);
  ASSERT_EQ(before.size(), 5u);

  ASSERT_TRUE(sarvik::testing::hide_damage_in_index(db_, "r", 6));
  ASSERT_EQ(check_database_file(db_).kind, FileCheck::sound);
  const CheckResult full = check_database_fully(db_);
  ASSERT_EQ(full.kind, FileCheck::damaged);
  EXPECT_NE(full.detail.find("wrong # of entries in index idx_steps_recording_order"), std::string::npos)
      << full.detail;

  for (int start = 0; start < 5; ++start) {
    EXPECT_FALSE(backup_database(db_, 5));
    auto copy = take_startup_copy(db_);
    ASSERT_TRUE(copy.ok() && copy->pending) << (copy.ok() ? "no copy" : copy.error());
    const CheckedCopy checked = keep_checked_copy(db_, *copy->pending, 5);
    EXPECT_FALSE(checked.kept);
    ASSERT_TRUE(checked.damage);
    EXPECT_NE(checked.damage->find("wrong # of entries in index"), std::string::npos) << *checked.damage;
    EXPECT_NE(hidden_damage_text(db_, *checked.damage).find("The newest good backup is " + good.back().string()),
              std::string::npos);
  }
  // A check stopped before it is done keeps nothing either.
  auto copy = take_startup_copy(db_);
  ASSERT_TRUE(copy.ok() && copy->pending);
  CheckStop stop;
  stop.request();
  EXPECT_FALSE(keep_checked_copy(db_, *copy->pending, 5, &stop).kept);

  EXPECT_EQ(names_in(backups_), before);
  for (const auto& kept : good) {
    EXPECT_EQ(check_database_fully(kept).kind, FileCheck::sound) << kept;
    EXPECT_EQ(steps_in(kept), 10) << kept;
  }
}

// A save killed between its first written page and its commit leaves the
// file half written and its journal beside it: the copy is of the database
// as it was before that save.
TEST_F(BackupTest, ASaveKilledHalfwayIsRolledBackBeforeTheCopy) {
  {
    auto conn = Connection::open(db_.string()).value();
    ASSERT_TRUE(conn.execute_batch("CREATE INDEX tv ON t (v); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                   "FROM n WHERE i < 3000) INSERT INTO t SELECT printf('old%0300d', i) FROM n")
                    .ok());
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child does only SQLite work, then dies as under kill -9. A cache
    // of two pages spills the save into the file long before it commits.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db_.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(raw,
                 "PRAGMA cache_size = 2; BEGIN; DELETE FROM t WHERE rowid % 2 = 0; WITH RECURSIVE n(i) AS (SELECT 1 "
                 "UNION ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO t SELECT printf('new%0300d', i) FROM n;",
                 nullptr, nullptr, nullptr);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(dir_ / "sarvik.db-journal"));
  // The file alone, as a copy of its bytes would hold it, is torn.
  fs::copy_file(db_, dir_ / "bytes.db");
  ASSERT_EQ(check_database_file(dir_ / "bytes.db").kind, FileCheck::damaged);

  const auto copy = backup_database(db_, 5);
  ASSERT_TRUE(copy);
  EXPECT_EQ(check_database_file(*copy).kind, FileCheck::sound) << check_database_file(*copy).detail;
  auto conn = Connection::open(copy->string()).value();
  auto rows = conn.prepare("SELECT count(*), sum(v LIKE 'new%') FROM t").value();
  ASSERT_TRUE(rows.step().value());
  EXPECT_EQ(rows.i64(0).value(), 3001);
  EXPECT_EQ(rows.i64(1).value(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "sarvik.db-journal"));
}

TEST_F(BackupTest, NoCopyWithKeepZeroOrNoFile) {
  EXPECT_FALSE(backup_database(db_, 0));
  EXPECT_FALSE(fs::exists(backups_));
  EXPECT_FALSE(backup_database(dir_ / "missing.db", 5));
  EXPECT_FALSE(fs::exists(backups_));
  EXPECT_FALSE(backup_database("sarvik-no-folder.db", 5));
}

// A job's connection and a one-off read use the file they are handed; with
// none, the read finds nothing and the job opens sarvik.db in the working
// folder.
TEST(JobConnection, UsesTheFileItIsHanded) {
  sarvik::testing::TempDir dir;
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir.path());

  EXPECT_FALSE(read_setting_direct({}, "namebox_rect"));
  EXPECT_FALSE(fs::exists(dir / "sarvik.db"));

  {
    auto job = open_database({});
    ASSERT_TRUE(job.ok()) << job.error();
  }
  EXPECT_TRUE(fs::exists(dir / "sarvik.db"));
  fs::current_path(old_cwd);

  const fs::path real = dir / "app" / "sarvik.db";
  fs::create_directories(real.parent_path());
  {
    auto shared = open_shared_connection(real).value();
    ASSERT_TRUE(shared.execute_batch("INSERT INTO settings (key, value) VALUES ('namebox_rect', '1,2,3,4')").ok());
  }
  EXPECT_EQ(mode_of(real), 0600u);
  EXPECT_EQ(read_setting_direct(real, "namebox_rect"), "1,2,3,4");
  EXPECT_FALSE(read_setting_direct(real, "no_such_key"));
  EXPECT_FALSE(read_setting_direct(dir / "other.db", "namebox_rect"));
  auto job = open_database(real);
  ASSERT_TRUE(job.ok());
  auto stmt = job->prepare("SELECT COUNT(*) FROM settings").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.i64(0).value(), 1);
}

TEST(OpenDatabase, FailuresAreErrorsNotExits) {
  sarvik::testing::TempDir dir;
  auto missing_folder = open_shared_connection(dir / "no" / "such" / "sarvik.db");
  ASSERT_FALSE(missing_folder.ok());
  EXPECT_EQ(missing_folder.error(), "Failed to open database: unable to open database file");
}

class ConnectionTest : public ::testing::Test {
 protected:
  ConnectionTest() : conn_(open_shared_connection(dir_ / "sarvik.db").value()) {}
  sarvik::testing::TempDir dir_;
  Connection conn_;
};

TEST_F(ConnectionTest, EnforcesForeignKeysAndCascades) {
  auto orphan = conn_.execute_batch("INSERT INTO steps (id, recording_id) VALUES ('s', 'nobody')");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

  ASSERT_TRUE(conn_
                  .execute_batch("INSERT INTO recordings (id) VALUES ('r');"
                                 "INSERT INTO steps (id, recording_id) VALUES ('s', 'r');"
                                 "DELETE FROM recordings WHERE id = 'r';")
                  .ok());
  auto left = conn_.prepare("SELECT COUNT(*) FROM steps").value();
  ASSERT_TRUE(left.step().value());
  EXPECT_EQ(left.i64(0).value(), 0);
}

TEST_F(ConnectionTest, CachedStatementsAreReusedAndBounded) {
  const std::string sql = "SELECT value FROM settings WHERE key = ?1";
  sqlite3_stmt* first = nullptr;
  {
    auto stmt = conn_.prepare_cached(sql).value();
    first = stmt.handle();
    ASSERT_TRUE(stmt.bind(1, "k").ok());
    EXPECT_FALSE(stmt.step().value());
  }
  {
    auto again = conn_.prepare_cached(sql).value();
    EXPECT_EQ(again.handle(), first);
    // Two in use at once get different statements.
    auto second = conn_.prepare_cached(sql).value();
    EXPECT_NE(second.handle(), first);
  }
  for (int i = 0; i < 40; ++i) (void)conn_.prepare_cached("SELECT " + std::to_string(i)).value();
  std::int64_t open_statements = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn_.handle(), nullptr); s; s = sqlite3_next_stmt(conn_.handle(), s))
    ++open_statements;
  EXPECT_EQ(open_statements, static_cast<std::int64_t>(Connection::kStatementCacheCapacity));
}

TEST_F(ConnectionTest, ColumnTypeErrorsNameTheColumn) {
  auto stmt = conn_.prepare("SELECT NULL AS title, 5000000000 AS n").value();
  ASSERT_TRUE(stmt.step().value());
  EXPECT_EQ(stmt.text(0).error(), "Invalid column type Null at index: 0, name: title");
  EXPECT_FALSE(stmt.optional_text(0).value());
  EXPECT_EQ(stmt.i32(1).error(), "Integer 5000000000 out of range at index 1");
}

TEST_F(ConnectionTest, FailedCommitIsRolledBack) {
  ASSERT_TRUE(conn_.execute_batch("INSERT INTO recordings (id) VALUES ('r')").ok());
  {
    auto tx = Transaction::begin(conn_).value();
    // A deferred foreign-key violation makes COMMIT itself fail.
    ASSERT_TRUE(conn_
                    .execute_batch("PRAGMA defer_foreign_keys = ON;"
                                   "INSERT INTO steps (id, recording_id) VALUES ('s', 'nobody');"
                                   "UPDATE recordings SET title = 'changed';")
                    .ok());
    auto committed = tx.commit();
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error(), "COMMIT: FOREIGN KEY constraint failed");
    EXPECT_FALSE(conn_.in_transaction());
  }
  auto title = conn_.prepare("SELECT title FROM recordings").value();
  ASSERT_TRUE(title.step().value());
  EXPECT_EQ(title.text(0).value(), "");
  // Later work is not trapped inside a dead transaction.
  ASSERT_TRUE(Transaction::begin(conn_).ok());
}

TEST_F(ConnectionTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(conn_).value();
    ASSERT_TRUE(conn_.execute_batch("INSERT INTO recordings (id) VALUES ('gone')").ok());
  }
  {
    auto tx = Transaction::begin(conn_).value();
    ASSERT_TRUE(conn_.execute_batch("INSERT INTO recordings (id) VALUES ('kept')").ok());
    ASSERT_TRUE(tx.commit().ok());
  }
  auto ids = conn_.prepare("SELECT group_concat(id) FROM recordings").value();
  ASSERT_TRUE(ids.step().value());
  EXPECT_EQ(ids.text(0).value(), "kept");
  auto tx = Transaction::begin(conn_).value();
  auto inner = Transaction::begin(conn_);
  ASSERT_FALSE(inner.ok());
  EXPECT_EQ(inner.error(), "BEGIN: cannot start a transaction within a transaction");
}

}  // namespace
}  // namespace sarvik::db
