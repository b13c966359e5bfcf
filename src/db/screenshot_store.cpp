#include "db/screenshot_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.h"
#include "core/time.h"
#include "core/uuid.h"

namespace sarvik::db {

namespace fs = std::filesystem;

ScreenshotStore::ScreenshotStore(fs::path temp_root) : temp_root_(std::move(temp_root)) {}

fs::path ScreenshotStore::reserve(std::string_view prefix) {
  const fs::path dir = folder();
  (void)paths::ensure_private_dir(dir);
  const std::int64_t now = unix_ms();
  const std::uint64_t ms = now < 0 ? 0 : std::uint64_t(now);
  // A name left by an earlier run of the program in the same millisecond is
  // skipped; the bound keeps an unwritable folder from looping.
  fs::path path;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::uint64_t n = counter_.fetch_add(1);
    path = dir / (std::string(prefix) + "_" + std::to_string(ms) + "_" + std::to_string(n) + ".jpg");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    if (errno != EEXIST) return path;
  }
  return path;
}

std::string ScreenshotStore::copy(const std::string& path) {
  if (path.empty() || !paths::is_regular_file_inside(path, temp_root())) return "";
  const fs::path dir = folder();
  (void)paths::ensure_private_dir(dir);
  const fs::path target = dir / (new_uuid_v4() + ".jpg");
  std::error_code ec;
  if (!fs::copy_file(path, target, ec) || ec) return "";
  return target.string();
}

bool ScreenshotStore::holds(const fs::path& path) const {
  return !path.empty() && paths::is_regular_file_inside(path, folder());
}

}  // namespace sarvik::db
