#include "db/screenshot_sweep.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "db/screenshot_thumbnails.h"

namespace sarvik::db {

namespace fs = std::filesystem;

namespace {

// A clock set back a little during a recording must not expose its first
// pictures to a sweep.
constexpr std::int64_t kHoldSlackMs = std::chrono::milliseconds(std::chrono::minutes(10)).count();

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Every "….jpg" file name in a stored text: the history and the snapshots
// keep steps as JSON, in which names of the program's own characters stand
// unescaped whatever the form around them.
template <class F>
void for_each_picture_name(std::string_view text, F&& f) {
  for (std::size_t at = text.find(".jpg"); at != std::string_view::npos; at = text.find(".jpg", at + 4)) {
    std::size_t begin = at;
    while (begin > 0 && is_name_char(text[begin - 1])) --begin;
    if (begin < at) f(text.substr(begin, at + 4 - begin));
  }
}

// Drops from `candidates` each file a row of `sql` names; false when the
// rows could not all be read.
bool drop_named(Connection& conn, const char* sql, int columns, std::unordered_map<std::string, fs::path>& candidates) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return false;
  while (!candidates.empty()) {
    auto row = stmt->step();
    if (!row) return false;
    if (!*row) return true;
    for (int column = 0; column < columns; ++column) {
      auto text = stmt->optional_text(column);
      if (!text) return false;
      if (*text) for_each_picture_name(**text, [&](std::string_view name) { candidates.erase(std::string(name)); });
    }
  }
  return true;
}

std::size_t remove_unnamed_pictures(Connection& conn, const ScreenshotStore& store,
                                    const std::vector<std::string>& also) {
  const std::optional<std::int64_t> held_since = store.held_since();
  std::unordered_map<std::string, fs::path> candidates;
  std::error_code ec;
  for (fs::directory_iterator it(store.folder(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const auto own = ScreenshotStore::own_name(name);
    if (!own || !store.holds(path)) continue;
    if (held_since && (!own->reserved_ms || *own->reserved_ms >= *held_since - kHoldSlackMs)) continue;
    candidates.emplace(name, path);
  }
  if (ec && ec != std::errc::no_such_file_or_directory) return 0;
  for (const std::string& path : also)
    if (store.holds(path)) candidates.emplace(fs::path(path).filename().string(), path);
  if (candidates.empty()) return 0;

  if (!drop_named(conn,
                  "SELECT screenshot_path, annotated_path, before_screenshot_path, after_screenshot_path FROM steps", 4,
                  candidates) ||
      !drop_named(conn, "SELECT payload FROM edit_history", 1, candidates) ||
      !drop_named(conn, "SELECT payload FROM step_snapshots", 1, candidates))
    return 0;

  std::size_t removed = 0;
  for (const auto& [name, path] : candidates)
    if (fs::remove(path, ec)) ++removed;
  return removed;
}

}  // namespace

std::size_t remove_unnamed_screenshots(Connection& conn, const ScreenshotStore& store,
                                       const std::vector<std::string>& also) {
  const std::size_t removed = remove_unnamed_pictures(conn, store, also);
  // A removed picture's thumbnail goes with it, as do those of the pictures
  // the editor removed one at a time since the last sweep.
  remove_orphan_thumbnails(store);
  return removed;
}

}  // namespace sarvik::db
