#include "db/screenshot_sweep.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/time.h"
#include "db/screenshot_thumbnails.h"

namespace sarvik::db {

namespace fs = std::filesystem;

namespace {

// A clock set back a little during a recording must not expose its first
// pictures to a sweep.
constexpr std::int64_t kHoldSlackMs = std::chrono::milliseconds(std::chrono::minutes(10)).count();

// A kept copy or a thumbnail is written in one go and renamed into place: a
// write begun this long ago is one no process finishes.
constexpr std::int64_t kStaleWriteS = std::chrono::seconds(std::chrono::minutes(10)).count();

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

// Whether nothing at all is at `path`: a file that cannot be examined
// counts as there.
bool absent(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A file of the program's writing whose name starts with a dot is one being
// written, renamed into place when whole; one left that long is a write a
// kill cut short.
bool is_stale_write(const fs::directory_entry& entry, std::int64_t now_s) {
  struct stat st {};
  return entry.path().filename().string().starts_with('.') && ::lstat(entry.path().c_str(), &st) == 0 &&
         S_ISREG(st.st_mode) && now_s - std::int64_t(st.st_mtim.tv_sec) > kStaleWriteS;
}

// Removes the originals kept of pictures no longer in the store, however
// they went (a sweep, the editor, a recorder's builder): "{digits}_{name}",
// or "{digits}_{stem}_{n}{ext}" when the first name was taken, which stays
// while a picture of either name is there. Links and folders are left alone.
void remove_orphaned_backups(const ScreenshotStore& store) {
  const fs::path pictures = store.folder();
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(store.backup_folder(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->symlink_status(ec).type() != fs::file_type::regular) continue;
    const std::string name = it->path().filename().string();
    const std::size_t cut = name.find('_');
    if (cut == std::string::npos || !all_digits(std::string_view(name).substr(0, cut))) continue;
    const fs::path original(name.substr(cut + 1));
    if (!absent(pictures / original)) continue;
    const std::string stem = original.stem().string();
    const std::size_t suffix = stem.rfind('_');
    if (suffix != std::string::npos && all_digits(std::string_view(stem).substr(suffix + 1)) &&
        !absent(pictures / (stem.substr(0, suffix) + original.extension().string())))
      continue;
    doomed.push_back(it->path());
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
  for (const auto& [name, path] : candidates)
    if (store.holds(path) && fs::remove(path, ec)) ++removed;
  return removed;
}

// Removes what is kept in `beside` under the name of a picture gone from
// `pictures` (a thumbnail, or the folder of a picture's masked copies) and
// the stale writes there and in the folders of the pictures still there.
void remove_orphans_in(const fs::path& beside, const fs::path& pictures, std::int64_t now_s) {
  std::error_code ec;
  for (fs::directory_iterator it(beside, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (it->path().filename().string().starts_with('.')) {
      if (is_stale_write(*it, now_s)) fs::remove(it->path(), ignored);
    } else if (absent(pictures / it->path().filename())) {
      fs::remove_all(it->path(), ignored);
    } else if (it->symlink_status(ignored).type() == fs::file_type::directory) {
      for (fs::directory_iterator in(it->path(), ignored), done; !ignored && in != done; in.increment(ignored)) {
        std::error_code kept;
        if (is_stale_write(*in, now_s)) fs::remove(in->path(), kept);
      }
    }
  }
}

}  // namespace

std::size_t remove_unnamed_screenshots(Connection& conn, const ScreenshotStore& store,
                                       const std::vector<std::string>& also) {
  const std::size_t removed = remove_unnamed_pictures(conn, store, also);
  // A removed picture's original, thumbnail and masked copies go with it, as
  // do those of the pictures the editor removed one at a time since the last
  // sweep. They are matched against the pictures on disk, not the database,
  // so they go even when its names cannot all be read.
  remove_orphaned_backups(store);
  const std::int64_t now_s = unix_ms() / 1000;
  for (const fs::path& beside : {thumbnails_folder(store), store.masked_copies_folder()})
    remove_orphans_in(beside, store.folder(), now_s);
  return removed;
}

}  // namespace sarvik::db
