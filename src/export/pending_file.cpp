#include "export/pending_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/uuid.h"

namespace sarvik::exporting {

namespace fs = std::filesystem;

namespace {

std::string system_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

PendingFile::~PendingFile() {
  if (file_) {
    file_.reset();
    ::unlink(temp_.c_str());
  }
}

Result<void> PendingFile::open(const fs::path& target) {
  target_ = target;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string name = target.filename().string();
    name.insert(0, 1, '.');
    name.append(".").append(new_uuid_v4()).append(".part");
    temp_ = folder / name;
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return error(system_text(errno));
    file_.reset(::fdopen(fd, "wb"));
    if (!file_) {
      const int e = errno;
      ::close(fd);
      ::unlink(temp_.c_str());
      return error(system_text(e));
    }
    return {};
  }
  return error(system_text(EEXIST));
}

Result<void> PendingFile::commit() {
  const bool flushed = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
  const int flush_error = errno;
  const bool closed = std::fclose(file_.release()) == 0;
  const int close_error = errno;
  if (!flushed || !closed) {
    ::unlink(temp_.c_str());
    return error(system_text(!flushed ? flush_error : close_error));
  }
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) {
    ::unlink(temp_.c_str());
    return error(ec.message());
  }
  return {};
}

Result<void> replace_output_file(const fs::path& target, std::string_view bytes) {
  PendingFile file;
  SARVIK_TRY(file.open(target));
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    return error(system_text(errno));
  return file.commit();
}

}  // namespace sarvik::exporting
