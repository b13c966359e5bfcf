#include "db/space_reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/unique_fd.h"

namespace sarvik::db {

namespace fs = std::filesystem;

namespace {

bool is_reserve(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

fs::path space_reserve_path(const fs::path& db_path) {
  return db_path.parent_path() / (db_path.filename().string() + ".reserve");
}

bool make_space_reserve(const fs::path& db_path) {
  if (db_path.empty()) return false;
  const fs::path path = space_reserve_path(db_path);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    if (std::uintmax_t(st.st_blocks) * 512 >= kSpaceReserveBytes) return true;
  }
  // Made under a work name, so a reserve that only half fits never stands
  // in for a whole one.
  const fs::path part = path.parent_path() / ("." + path.filename().string() + ".part");
  ::unlink(part.c_str());
  bool made = false;
  {
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return false;
    // Blocks really taken, not a hole: a sparse file would free nothing.
    made = ::posix_fallocate(fd.get(), 0, off_t(kSpaceReserveBytes)) == 0;
  }
  if (made && ::rename(part.c_str(), path.c_str()) == 0) return true;
  ::unlink(part.c_str());
  return false;
}

bool release_space_reserve(const fs::path& db_path) {
  if (db_path.empty()) return false;
  const fs::path path = space_reserve_path(db_path);
  return is_reserve(path) && ::unlink(path.c_str()) == 0;
}

}  // namespace sarvik::db
