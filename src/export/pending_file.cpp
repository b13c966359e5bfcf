#include "export/pending_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/paths.h"
#include "core/uuid.h"

namespace sarvik::exporting {

namespace fs = std::filesystem;

namespace {

std::string system_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// A note is "sarvik_pending_{uuid}" in the program's temporary folder, the
// uuid that of the file it names.
constexpr std::string_view kNotePrefix = "sarvik_pending_";
constexpr std::size_t kUuidLength = 36;
// Longer than any path the system opens.
constexpr std::size_t kMaxNoteBytes = 4096;

bool is_uuid(std::string_view text) {
  if (text.size() != kUuidLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The note `id` holding `path`, written whole; nothing when the program's
// temporary folder is not there (a process that never set up its data).
fs::path write_note(const std::string& id, const fs::path& path) {
  const fs::path temp = paths::temp_dir();
  std::error_code ec;
  if (!fs::is_directory(temp, ec)) return {};
  const fs::path note = temp / (std::string(kNotePrefix) + id);
  const std::string text = fs::absolute(path, ec).string();
  if (ec) return {};
  const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return {};
  const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
  ::close(fd);
  if (!written) {
    ::unlink(note.c_str());
    return {};
  }
  return note;
}

}  // namespace

void PendingPath::forget() {
  if (!note_.empty()) ::unlink(note_.c_str());
  note_.clear();
}

void PendingPath::remove() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  forget();
}

PendingPath::~PendingPath() { remove(); }

void PendingPath::reserve(const fs::path& target) {
  remove();
  target_ = target;
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string id = new_uuid_v4();
  temp_ = folder / ("." + target.filename().string() + "." + id + ".part");
  // Noted before the file exists, so no moment has a file without a note.
  note_ = write_note(id, temp_);
}

Result<UniqueFd> PendingPath::create(const fs::path& target) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    reserve(target);
    UniqueFd fd(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) return fd;
    const int e = errno;
    // Not ours to remove.
    temp_.clear();
    forget();
    if (e != EEXIST) return error(system_text(e));
  }
  return error(system_text(EEXIST));
}

Result<void> PendingPath::rename_over_target() {
  std::error_code ec;
  fs::rename(temp_, target_, ec);
  if (ec) return error(ec.message());
  temp_.clear();
  forget();
  return {};
}

Result<void> PendingFile::open(const fs::path& target) {
  file_.reset();
  SARVIK_ASSIGN_OR_RETURN(UniqueFd fd, path_.create(target));
  file_.reset(::fdopen(fd.get(), "wb"));
  if (!file_) return error(system_text(errno));
  (void)fd.release();
  return {};
}

Result<void> PendingFile::commit() {
  const bool flushed = std::fflush(file_.get()) == 0 && !std::ferror(file_.get());
  const int flush_error = errno;
  const bool closed = std::fclose(file_.release()) == 0;
  const int close_error = errno;
  if (!flushed || !closed) return error(system_text(!flushed ? flush_error : close_error));
  return path_.rename_over_target();
}

void remove_pending_leftovers(const fs::path& temp_dir) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(temp_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(kNotePrefix) && is_uuid(std::string_view(name).substr(kNotePrefix.size())) &&
        it->symlink_status(ec).type() == fs::file_type::regular)
      found.push_back(it->path());
  }
  for (const fs::path& note : found) {
    const std::string id = note.filename().string().substr(kNotePrefix.size());
    std::string text;
    if (std::ifstream in(note, std::ios::binary); in) {
      char buffer[kMaxNoteBytes + 1];
      in.read(buffer, sizeof buffer);
      text.assign(buffer, std::size_t(in.gcount()));
    }
    const fs::path file(text);
    const std::string name = file.filename().string();
    const std::string suffix = "." + id + ".part";
    struct stat st {};
    if (text.size() <= kMaxNoteBytes && file.is_absolute() && name.size() > suffix.size() + 1 && name.front() == '.' &&
        name.ends_with(suffix) && ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      ::unlink(file.c_str());
    ::unlink(note.c_str());
  }
}

Result<void> replace_output_file(const fs::path& target, std::string_view bytes) {
  PendingFile file;
  SARVIK_TRY(file.open(target));
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
    return error(system_text(errno));
  return file.commit();
}

}  // namespace sarvik::exporting
