#pragma once
// A database of its own in a temporary folder, with the program's data
// folder (and so its screenshot folder) moved there too.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/screenshot_store.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::editor::testing {

class EditorTest : public ::testing::Test {
 protected:
  EditorTest() : data_home_("XDG_DATA_HOME", (tmp_ / "data").string()) {
    auto conn = db::open_shared_connection(tmp_ / "sarvik.db");
    EXPECT_TRUE(conn.ok()) << conn.error();
    db_ = std::make_unique<db::DbState>(std::move(conn).value(), sarvik::testing::temp_screenshot_store());
  }

  db::DbState& db() { return *db_; }

  void exec(const std::string& sql) {
    auto guard = db_->lock();
    auto done = (*guard)->execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error() << "\n" << sql;
  }

  // Each row's columns joined by "|", NULL as "~".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto guard = db_->lock();
    auto stmt = (*guard)->prepare(sql);
    EXPECT_TRUE(stmt.ok()) << stmt.error();
    if (!stmt) return out;
    while (*stmt->step()) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(stmt->handle()); ++c) {
        if (c) row += "|";
        auto text = stmt->optional_text(c);
        if (!text) {
          row += std::to_string(*stmt->i64(c));
        } else {
          row += text->value_or("~");
        }
      }
      out.push_back(row);
    }
    return out;
  }
  std::string one(const std::string& sql) {
    auto all = rows(sql);
    return all.empty() ? "<none>" : all.front();
  }

  void add_recording(const std::string& id, const std::string& title) {
    exec("INSERT INTO recordings (id, title, app_name) VALUES ('" + id + "', '" + title + "', 'app')");
  }
  // A step with the given id, order and title; other columns by `extra`
  // ("col = value, ..."), applied with an UPDATE.
  void add_step(const std::string& recording, const std::string& id, int order, const std::string& title,
                const std::string& extra = "") {
    exec("INSERT INTO steps (id, recording_id, order_index, step_number, title, window_title) VALUES ('" + id + "', '" +
         recording + "', " + std::to_string(order) + ", " + std::to_string(order + 1) + ", '" + title + "', 'w')");
    if (!extra.empty()) exec("UPDATE steps SET " + extra + " WHERE id = '" + id + "'");
  }

  // A file in the screenshot folder.
  std::string shot(const std::string& name, const std::string& bytes = "\xFF\xD8\xFFpicture") {
    const auto dir = sarvik::testing::screenshots_folder();
    std::filesystem::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return (dir / name).string();
  }

  sarvik::testing::TempDir tmp_;
  sarvik::testing::ScopedEnv data_home_;
  std::unique_ptr<db::DbState> db_;
};

}  // namespace sarvik::editor::testing
