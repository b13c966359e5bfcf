#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sarvik::paths {

namespace fs = std::filesystem;

namespace {

fs::path xdg_dir(const char* variable, const char* fallback_below_home) {
  // An XDG variable counts only when it holds an absolute path.
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  return home_dir() / fallback_below_home;
}

}  // namespace

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return fs::path(home);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

fs::path app_data_dir() { return xdg_dir("XDG_DATA_HOME", ".local/share") / "com.sarvik.app"; }

fs::path temp_dir() { return app_data_dir() / "tmp"; }

fs::path log_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state") / "岚栈"; }

Result<void> ensure_private_dir(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return error("create folder " + partial.string() + " failed: " + std::strerror(errno));
  }
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return error("not a folder: " + dir.string());
  return {};
}

bool is_regular_file_inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
  const fs::path parent = fs::canonical(fs::absolute(file, ec).parent_path(), ec);
  if (ec) return false;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return false;
  auto p = parent.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p)
    if (p == parent.end() || *p != *r) return false;
  return true;
}

}  // namespace sarvik::paths
