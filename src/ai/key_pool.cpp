#include "ai/key_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/paths.h"
#include "core/unique_fd.h"

namespace sarvik::ai {

namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> split_keys(std::string_view text, char separator) {
  std::vector<std::string> keys;
  while (!text.empty()) {
    const auto end = text.find(separator);
    const auto key = trim(text.substr(0, end));
    if (!key.empty()) keys.emplace_back(key);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return keys;
}

}  // namespace

std::filesystem::path free_channel_keys_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const std::filesystem::path base =
      (config && config[0] == '/') ? std::filesystem::path(config) : paths::home_dir() / ".config";
  return base / "com.sarvik.app" / "free-channel-keys";
}

namespace {

enum class Owner { user, system };

// The keys of one file; nothing when it is missing (`missing` set then).
std::vector<std::string> read_key_file(const std::filesystem::path& path, Owner owner, std::ostream& log,
                                       bool& missing) {
  missing = false;
  // O_NOFOLLOW with fstat checks the very file that is read, not what a link
  // or a later rename points at.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    missing = errno == ENOENT;
    if (!missing)
      log << "[startup] free channel keys not read: " << path.string() << ": " << std::strerror(errno) << "\n";
    return {};
  }
  struct stat st {};
  const bool stat_ok = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (owner == Owner::user && (!stat_ok || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)) {
    log << "[startup] free channel keys refused: " << path.string() << " must be a file of your own with mode 0600\n";
    return {};
  }
  // Anyone who could write the system file could send every user's requests
  // through a service of their choosing: its group may be any users'.
  if (owner == Owner::system && (!stat_ok || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    log << "[startup] free channel keys refused: " << path.string()
        << " must be a file of root's that only root can write\n";
    return {};
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log << "[startup] free channel keys not read: " << path.string() << ": " << std::strerror(errno) << "\n";
      return {};
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return split_keys(text, '\n');
}

}  // namespace

std::vector<std::string> load_free_channel_keys(std::ostream& log, const std::filesystem::path& system_file) {
  if (const char* env = std::getenv(kFreeChannelKeysEnv)) return split_keys(env, ',');
  bool missing = false;
  auto keys = read_key_file(free_channel_keys_file(), Owner::user, log, missing);
  if (!missing) return keys;
  return read_key_file(system_file, Owner::system, log, missing);
}

}  // namespace sarvik::ai
