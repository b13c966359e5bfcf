#include "db/screenshot_sweep.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the originals kept of the pictures named in `gone`:
// "{digits}_{name}", or "{digits}_{stem}_{n}{ext}" when the first name was
// taken. The second form is read so only while no picture in the store bears
// the longer name itself. Links and folders are left alone.
void remove_backups_of(const ScreenshotStore& store, const std::unordered_set<std::string>& gone) {
  if (gone.empty()) return;
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(store.backup_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    const std::string name = it->path().filename().string();
    const std::size_t cut = name.find('_');
    if (cut == std::string::npos || !all_digits(std::string_view(name).substr(0, cut))) continue;
    const std::string original = name.substr(cut + 1);
    bool owned = gone.count(original) > 0;
    if (!owned) {
      const fs::path as_path(original);
      const std::string stem = as_path.stem().string();
      const std::size_t suffix = stem.rfind('_');
      owned = suffix != std::string::npos && all_digits(std::string_view(stem).substr(suffix + 1)) &&
              gone.count(stem.substr(0, suffix) + as_path.extension().string()) > 0 &&
              !fs::exists(fs::symlink_status(store.folder() / original, ec));
    }
    if (owned) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) fs::remove(path, ec);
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
  for (const std::string& path : also) {
    // A picture of the store removed already (a delete on a full disk makes
    // room that way) still has its originals to go.
    const fs::path given(path);
    if (store.holds(path) || (given.parent_path() == store.folder() && !fs::exists(fs::symlink_status(given, ec))))
      candidates.emplace(given.filename().string(), path);
  }
  if (candidates.empty()) return 0;

  if (!drop_named(conn,
                  "SELECT screenshot_path, annotated_path, before_screenshot_path, after_screenshot_path FROM steps", 4,
                  candidates) ||
      !drop_named(conn, "SELECT payload FROM edit_history", 1, candidates) ||
      !drop_named(conn, "SELECT payload FROM step_snapshots", 1, candidates))
    return 0;

  std::size_t removed = 0;
  std::unordered_set<std::string> gone;
  for (const auto& [name, path] : candidates) {
    if (store.holds(path) && fs::remove(path, ec)) ++removed;
    if (!fs::exists(fs::symlink_status(path, ec))) gone.insert(name);
  }
  remove_backups_of(store, gone);
  return removed;
}

// Removes what is kept in `beside` under the name of a picture gone from
// `pictures`: a thumbnail, or the folder of a picture's masked copies.
void remove_orphans_in(const fs::path& beside, const fs::path& pictures) {
  std::error_code ec;
  for (fs::directory_iterator it(beside, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code missing;
    if (!fs::exists(fs::symlink_status(pictures / it->path().filename(), missing))) fs::remove_all(it->path(), missing);
  }
}

}  // namespace

std::size_t remove_unnamed_screenshots(Connection& conn, const ScreenshotStore& store,
                                       const std::vector<std::string>& also) {
  const std::size_t removed = remove_unnamed_pictures(conn, store, also);
  // A removed picture's thumbnail and masked copies go with it, as do those
  // of the pictures the editor removed one at a time since the last sweep.
  for (const fs::path& beside : {thumbnails_folder(store), store.masked_copies_folder()})
    remove_orphans_in(beside, store.folder());
  return removed;
}

}  // namespace sarvik::db
