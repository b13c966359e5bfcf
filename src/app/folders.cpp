#include "app/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "core/json_read.h"
#include "core/utf8.h"

namespace sarvik::app {

void to_json(json::OrderedValue& out, const FolderEntry& entry) {
  out = json::OrderedValue::object();
  out["name"] = entry.name;
  out["path"] = entry.path;
}

void to_json(json::OrderedValue& out, const DirEntry& entry) {
  out = json::OrderedValue::object();
  out["name"] = entry.name;
  out["path"] = entry.path;
  out["is_dir"] = entry.is_dir;
  out["modified"] = entry.modified;
}

namespace {

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Mount points in /proc/self/mounts write blank, tab, line feed and backslash
// as three-digit octal escapes.
std::string unescape_mount_field(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (digits.size() == 3 &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

// A file system the user keeps files on: one backed by a device or a network
// share, not a kernel or memory file system.
bool is_real_file_system(std::string_view device, std::string_view type) {
  static const std::set<std::string_view> network = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"};
  return device.starts_with("/dev/") || network.count(type) > 0;
}

bool under(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::string current_user() {
  if (const passwd* pw = ::getpwuid(::getuid())) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "";
}

std::string home_relative(std::string_view value, const std::string& home) {
  if (value == "$HOME") return home;
  if (value.starts_with("$HOME/")) return home + std::string(value.substr(5));
  return std::string(value);
}

// XDG_*_DIR="..." lines of user-dirs.dirs; a value is "$HOME/..." or absolute.
std::string xdg_user_dir(const std::string& config, const char* key, const std::string& home, const char* fallback) {
  std::string found = home + "/" + fallback;
  std::istringstream lines(config);
  std::string line;
  const std::string prefix = std::string(key) + "=\"";
  while (std::getline(lines, line)) {
    if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"') continue;
    const std::string value =
        home_relative(std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - 1), home);
    // "$HOME/" switches a folder off; only absolute results count.
    if (value.starts_with("/")) found = value;
  }
  return found;
}

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::vector<std::string> drive_mount_points(std::string_view mounts, std::string_view user) {
  const std::string run_media = "/run/media/" + std::string(user);
  std::set<std::string> found;
  std::istringstream lines{std::string(mounts)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, point, type;
    if (!(fields >> device >> point >> type)) continue;
    point = unescape_mount_field(point);
    if (!is_real_file_system(device, type)) continue;
    if (under(point, "/media") || under(point, "/mnt") || (!user.empty() && under(point, run_media)))
      found.insert(point);
  }
  std::vector<std::string> out{"/"};
  out.insert(out.end(), found.begin(), found.end());
  return out;
}

std::vector<FolderEntry> get_drives() {
  std::vector<FolderEntry> out;
  for (const auto& point : drive_mount_points(read_text_file("/proc/self/mounts"), current_user())) {
    if (is_directory(point)) out.push_back({"本地磁盘 (" + point + ")", point});
  }
  return out;
}

Result<std::vector<FolderEntry>> get_known_folders() {
  const char* home_env = std::getenv("HOME");
  if (!home_env || !*home_env || !utf8::is_valid(home_env)) return error("HOME environment variable not set");
  const std::string home = home_env;
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  const std::string config_dir = config_home && *config_home == '/' ? config_home : home + "/.config";
  const std::string config = read_text_file(config_dir + "/user-dirs.dirs");

  struct Known {
    const char* label;
    const char* key;
    const char* fallback;
  };
  static constexpr std::array<Known, 6> known = {{
      {"桌面", "XDG_DESKTOP_DIR", "Desktop"},
      {"文档", "XDG_DOCUMENTS_DIR", "Documents"},
      {"下载", "XDG_DOWNLOAD_DIR", "Downloads"},
      {"图片", "XDG_PICTURES_DIR", "Pictures"},
      {"视频", "XDG_VIDEOS_DIR", "Videos"},
      {"音乐", "XDG_MUSIC_DIR", "Music"},
  }};
  std::vector<FolderEntry> out;
  for (const auto& k : known) {
    const std::string path = xdg_user_dir(config, k.key, home, k.fallback);
    // A folder switched off points at home itself, which is listed last anyway.
    if (path != home && path != home + "/" && is_directory(path)) out.push_back({k.label, utf8::repair(path)});
  }
  if (is_directory(home)) out.push_back({"用户目录", home});
  return out;
}

Result<std::vector<DirEntry>> list_directory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return error("Path does not exist: " + json::echoed(path));
  if (!S_ISDIR(st.st_mode)) return error("Not a directory: " + path);
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return error("Failed to read directory '" + path + "': " + std::strerror(errno));

  const std::string prefix = path.ends_with('/') ? path : path + "/";
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) return error(std::string("Failed to read entry: ") + std::strerror(errno));
      break;
    }
    const std::string_view raw = d->d_name;
    if (raw.starts_with('.') || raw.starts_with('$')) continue;
    // The Windows volume folder shows up on mounted NTFS drives.
    if (raw.size() == 25 && strncasecmp(d->d_name, "system volume information", 25) == 0) continue;

    struct stat entry_st {};
    if (::fstatat(::dirfd(dir.get()), d->d_name, &entry_st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while we listed
      return error(std::string("Failed to read entry: ") + std::strerror(errno));
    }
    DirEntry entry;
    entry.name = utf8::repair(raw);
    entry.path = utf8::repair(prefix + std::string(raw));
    entry.is_dir = S_ISDIR(entry_st.st_mode);
    // A link to a folder opens as that folder; one whose target is gone stays
    // a file.
    if (S_ISLNK(entry_st.st_mode)) {
      struct stat target_st {};
      entry.is_dir = ::fstatat(::dirfd(dir.get()), d->d_name, &target_st, 0) == 0 && S_ISDIR(target_st.st_mode);
    }
    entry.modified = entry_st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(entry_st.st_mtim.tv_sec) : 0;
    out.push_back(std::move(entry));
  }
  sort_dir_entries(out);
  return out;
}

void sort_dir_entries(std::vector<DirEntry>& entries) {
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) keys.emplace_back(utf8::to_lower(entries[i].name), i);
  // UTF-8 byte order is code point order, and a prefix sorts first.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const bool a_dir = entries[a.second].is_dir, b_dir = entries[b.second].is_dir;
    if (a_dir != b_dir) return a_dir;
    return a.first < b.first;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  entries = std::move(sorted);
}

}  // namespace sarvik::app
