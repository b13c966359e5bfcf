#pragma once
// A fresh sarvik.db in a temporary application-data folder: `db_` is the
// shared state as setup makes it, `conn_` a second connection to the same
// file for services that take a connection and for looking at the tables.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "db/database.h"
#include "db/schema.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::db::testing {

class DbTest : public ::testing::Test {
 protected:
  DbTest()
      : data_home_("XDG_DATA_HOME", dir_.path().string()),
        path_(dir_ / "sarvik.db"),
        db_(open_shared_connection(path_).value(), sarvik::testing::temp_screenshot_store()),
        conn_(Connection::open(path_.string()).value()) {}

  void exec(const std::string& sql) {
    auto ran = conn_.execute_batch(sql);
    ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error();
  }

  std::int64_t count(const std::string& sql) {
    auto stmt = conn_.prepare(sql).value();
    EXPECT_TRUE(stmt.step().value()) << sql;
    return stmt.i64(0).value();
  }

  // The first column of the first row; "NULL" for a NULL.
  std::string text(const std::string& sql) {
    auto stmt = conn_.prepare(sql).value();
    EXPECT_TRUE(stmt.step().value()) << sql;
    return stmt.is_null(0) ? "NULL" : stmt.text(0).value();
  }

  // Leaves a holder failing inside the lock, as a panicking command would.
  void poison() {
    try {
      auto guard = db_.lock().value();
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
  }

  sarvik::testing::TempDir dir_;
  sarvik::testing::ScopedEnv data_home_;
  std::filesystem::path path_;
  DbState db_;
  Connection conn_;
};

}  // namespace sarvik::db::testing
