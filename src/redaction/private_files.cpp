#include "redaction/private_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/paths.h"
#include "core/unique_fd.h"

namespace sarvik::redaction::files {

namespace fs = std::filesystem;

namespace {

std::string errno_text() { return std::strerror(errno); }

// A full disk is told as such: the caller's message is what the user reads.
std::string write_errno_text(const fs::path& path) { return paths::write_error_text(errno, path.parent_path()); }

Result<void> write_all(int fd, const fs::path& path, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return error(n < 0 ? write_errno_text(path) : "short write");
    done += std::size_t(n);
  }
  return {};
}

// Writes, flushes to the disk and closes; on failure the file is removed, so
// no partial file stays behind.
Result<void> fill_and_close(UniqueFd fd, const fs::path& path, std::string_view bytes) {
  auto written = write_all(fd.get(), path, bytes);
  if (written && ::fsync(fd.get()) != 0) written = error(write_errno_text(path));
  if (written && ::close(fd.release()) != 0) written = error(write_errno_text(path));
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace

Result<std::string> read_file(const fs::path& path, bool follow_links) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) return error(errno_text());
  std::string out;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(errno_text());
    if (n == 0) return out;
    out.append(buffer, std::size_t(n));
  }
}

Result<fs::path> write_temp_file(const fs::path& dir, const std::string& prefix, const std::string& suffix,
                                 std::string_view bytes) {
  std::string name = (dir / (prefix + "XXXXXX" + suffix)).string();
  UniqueFd fd(::mkostemps(name.data(), int(suffix.size()), O_CLOEXEC));
  if (!fd.valid()) {
    const int failed = errno;
    return error(paths::write_error_text(failed, fs::path(name).parent_path()));
  }
  SARVIK_TRY(fill_and_close(std::move(fd), name, bytes));
  return fs::path(name);
}

Result<void> replace_file(const fs::path& target, std::string_view bytes) {
  SARVIK_ASSIGN_OR_RETURN(const fs::path temp,
                          write_temp_file(target.parent_path(), "." + target.filename().string() + ".", "", bytes));
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    auto failed = error(errno_text());
    ::unlink(temp.c_str());
    return failed;
  }
  return {};
}

Result<fs::path> write_new_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
  const fs::path as_given(name);
  const std::string stem = as_given.stem().string(), extension = as_given.extension().string();
  // The bound keeps a folder that refuses every name from looping.
  for (int n = 0; n < 10000; ++n) {
    const fs::path path = dir / (n == 0 ? name : stem + "_" + std::to_string(n) + extension);
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return error(write_errno_text(path));
    }
    SARVIK_TRY(fill_and_close(std::move(fd), path, bytes));
    return path;
  }
  return error("no free file name for " + name);
}

}  // namespace sarvik::redaction::files
