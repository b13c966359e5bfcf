#include "core/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/unique_fd.h"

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

std::string disk_full_text(const fs::path& folder) { return "The disk holding " + folder.string() + " is full"; }

std::string write_error_text(int error_number, const fs::path& folder) {
  if (error_number == ENOSPC || error_number == EDQUOT) return disk_full_text(folder);
  return std::strerror(error_number);
}

Result<void> ensure_private_dir(const fs::path& dir) {
  fs::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      return error("create folder " + partial.string() + " failed: " + write_error_text(errno, partial.parent_path()));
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

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec).lexically_normal();
  fs::path real = fs::weakly_canonical(absolute, ec);
  return ec ? absolute : real;
}

bool lies_inside(const fs::path& path, const fs::path& folder) {
  const fs::path target = resolved(path);
  const fs::path root = resolved(folder);
  auto t = target.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++t) {
    // A trailing separator gives an empty last element.
    if (r->empty() && std::next(r) == root.end()) break;
    if (t == target.end() || *t != *r) return false;
  }
  return true;
}

bool read_stored_file(const std::string& path, std::uintmax_t max_bytes, std::string& bytes) {
  if (path.empty() || !is_regular_file_inside(path, app_data_dir())) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > max_bytes)
    return false;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return true;
}

}  // namespace sarvik::paths
