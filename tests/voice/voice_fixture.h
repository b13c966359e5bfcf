#pragma once
// A temporary database with one recording and helpers to add its steps, for
// the correction and transcription-job tests.

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json_read.h"
#include "db/db_fixture.h"
#include "support/debug_log.h"

namespace sarvik::voice::testing {

class VoiceDbTest : public db::testing::DbTest {
 protected:
  VoiceDbTest() { exec("INSERT INTO recordings (id, title) VALUES ('rec', '标题')"); }

  void add_step(const std::string& id, int order, const std::string& description, std::int64_t timestamp = 0,
                const std::string& screenshot_path = "") {
    auto stmt = conn_
                    .prepare(
                        "INSERT INTO steps (id, recording_id, order_index, description, timestamp, "
                        "screenshot_path) VALUES (?1, 'rec', ?2, ?3, ?4, ?5)")
                    .value();
    ASSERT_TRUE(stmt.bind_all(id, order, description, timestamp, screenshot_path).ok());
    ASSERT_TRUE(stmt.run().ok());
  }

  std::string description(const std::string& id) {
    return text("SELECT description FROM steps WHERE id = '" + id + "'");
  }

  void set_description(const std::string& id, const std::string& value) {
    auto stmt = conn_.prepare("UPDATE steps SET description = ?1 WHERE id = ?2").value();
    ASSERT_TRUE(stmt.bind_all(value, id).ok());
    ASSERT_TRUE(stmt.run().ok());
  }

  // The lines of the debug log that start with `prefix`.
  std::vector<std::string> logged(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& line : log_.lines())
      if (line.starts_with(prefix)) out.push_back(line);
    return out;
  }

  sarvik::testing::DebugLogCapture log_;
};

// A chat completion answer whose first choice says `content`.
inline std::string chat_answer(const std::string& content) {
  return json::Value{{"choices", json::Value::array({json::Value{{"message", {{"content", content}}}}})}}.dump();
}

}  // namespace sarvik::voice::testing
