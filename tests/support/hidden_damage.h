#pragma once
// Damage the quick check passes: steps deleted while their index was out of
// the schema, so the index still names them. PRAGMA integrity_check reports
// "wrong # of entries in index"; reading the recording through that index
// fails with "database disk image is malformed".

#include <cstdint>
#include <filesystem>
#include <string>

#include "db/connection.h"

namespace sarvik::testing {

// Deletes the steps of `recording_id` whose order_index is at least `from`,
// past the index idx_steps_recording_order. False when a step failed.
inline bool hide_damage_in_index(const std::filesystem::path& file, const std::string& recording_id, int from) {
  std::string sql;
  std::int64_t root = 0;
  {
    auto conn = db::Connection::open(file.string());
    if (!conn) return false;
    auto index = conn->prepare("SELECT sql, rootpage FROM sqlite_master WHERE name = 'idx_steps_recording_order'");
    if (!index) return false;
    auto row = index->step();
    auto text = index->text(0);
    auto page = index->i64(1);
    if (!row || !*row || !text || !page) return false;
    sql = *text;
    root = *page;
    index->reset();
    if (!conn->execute_batch("PRAGMA writable_schema = ON;"
                             "DELETE FROM sqlite_master WHERE name = 'idx_steps_recording_order'"))
      return false;
  }
  // A connection of its own reads the schema without the index.
  auto conn = db::Connection::open(file.string());
  if (!conn) return false;
  auto gone = conn->prepare("DELETE FROM steps WHERE recording_id = ?1 AND order_index >= ?2");
  if (!gone || !gone->bind_all(recording_id, from) || !gone->run()) return false;
  if (!conn->execute_batch("PRAGMA writable_schema = ON")) return false;
  auto back = conn->prepare(
      "INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) "
      "VALUES ('index', 'idx_steps_recording_order', 'steps', ?1, ?2)");
  return back && back->bind_all(root, sql) && back->run();
}

}  // namespace sarvik::testing
