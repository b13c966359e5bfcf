#pragma once
// Recordings whose rows hold every kind of value the list and load replies
// write: escapes, non-ASCII text, NULL and empty columns, integer limits,
// pictures present, shared, missing and unnamed. The stored golden replies
// (golden_replies.h) were written from these rows.

#include <filesystem>
#include <fstream>
#include <string>

#include "db/connection.h"

namespace sarvik::editor::testing {

// Writes the pictures into `shots` (a folder inside the data folder) and the
// rows into `conn`; the golden texts name that folder "{shots}".
inline bool fill_reply_fixture(db::Connection& conn, const std::filesystem::path& shots) {
  std::filesystem::create_directories(shots);
  auto picture = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(shots / name, std::ios::binary) << bytes;
    return (shots / name).string();
  };
  std::string jpeg = "\xFF\xD8\xFF\xE0";
  for (int i = 0; i < 200; ++i) jpeg.push_back(static_cast<char>(i * 7));
  const std::string a = picture("a.jpg", jpeg);
  const std::string b = picture("b.jpg", "B");
  const std::string c = picture("c.jpg", "cc");
  const std::string missing = (shots / "missing.jpg").string();
  auto q = [](const std::string& s) { return "'" + s + "'"; };
  const std::string sql =
      "INSERT INTO recordings (id, title, app_name, status, total_steps, duration_secs, created_at, updated_at, "
      "ai_generated, text_redacted, scan_redacted, user_id, target_app) VALUES "
      "('r1', 'T \"q\" ' || char(10) || ' \\ end', '记事本', 'completed', 3, 61, '2026-12-15 10:00:00', "
      "'2026-12-15 10:05:00', 0, 1, 0, '__local__', NULL),"
      "('r2', '', 'app', 'recording', -2147483648, 2147483647, '2026-12-15 11:00:00', '2026-12-15 11:00:00', 1, 0, "
      "1, '__local__', 'Notepad'),"
      "('r3', 'other owner', 'app', 'completed', 0, 0, '2026-12-15 12:00:00', '2026-12-15 12:00:00', 0, 0, 0, "
      "'someone', NULL);"
      "INSERT INTO steps (id, recording_id, order_index, step_number, action_type, title, description, tip, "
      "screenshot_path, annotated_path, before_screenshot_path, created_at, x, y, crop_w, crop_h, "
      "after_screenshot_path, timestamp, window_title, is_variable, param_name, mouse_button) VALUES "
      "('s1', 'r1', 0, 1, 'click', '点击 \"确定\"', 'line1' || char(10) || 'line2' || char(9) || 'tab', '', " +
      q(a) + ", '/elsewhere/marked.jpg', " + q(b) + ", '2026-12-15 10:00:01', -5, 2147483647, 10, NULL, " + q(c) +
      ", 1765792800123, 'W', 1, 'p', 'left'),"
      "('s2', 'r1', 1, 2, 'type', 'ctl' || char(1) || char(31) || '/', '', 'tip', '', '', " + q(missing) +
      ", '2026-12-15 10:00:02', NULL, NULL, NULL, NULL, '', -1, NULL, 0, '', ''),"
      "('s3', 'r1', 2, 3, 'key', 'É😀', 'd', 't', " + q(a) + ", '', " + q(a) +
      ", '2026-12-15 10:00:03', 0, 0, NULL, 20, NULL, 0, 'W2', 0, '', 'right');";
  return conn.execute_batch(sql).ok();
}

}  // namespace sarvik::editor::testing
