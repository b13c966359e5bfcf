#pragma once
// Output files written under a fresh hidden name beside their target and
// renamed over it only when complete, so a failed export leaves an earlier
// file as it was and never a half-written one.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"
#include "core/unique_fd.h"

namespace sarvik::exporting {

// A hidden name ".{name}.{uuid}.part" beside a target, whose file is renamed
// over the target at the end (a link there is replaced, not followed). While
// it is held a note of its path waits in the program's temporary folder (when
// there is one), so that a process killed meanwhile has its file removed at
// the next start.
class PendingPath {
 public:
  PendingPath() = default;
  PendingPath(const PendingPath&) = delete;
  PendingPath& operator=(const PendingPath&) = delete;
  // Removes the file unless it was renamed, and the note.
  ~PendingPath();

  // A fresh name beside `target`, noted, for a writer that creates the file
  // itself later.
  void reserve(const std::filesystem::path& target);
  // Creates the file and gives its open descriptor; the error is the system's text.
  Result<UniqueFd> create(const std::filesystem::path& target);
  const std::filesystem::path& path() const { return temp_; }
  // Renames the file over the target; the error is the system's text.
  Result<void> rename_over_target();

 private:
  void forget();
  void remove();

  std::filesystem::path target_, temp_, note_;
};

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the hidden file unless it was committed.
  ~PendingFile() = default;

  // Creates the hidden file beside `target`. The error is the system's text.
  Result<void> open(const std::filesystem::path& target);
  std::FILE* get() const { return file_.get(); }
  // Flushes, closes and renames over the target; the error is the system's text.
  Result<void> commit();

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  // Declared first so that the file is closed before its name goes.
  PendingPath path_;
  std::unique_ptr<std::FILE, Closer> file_;
};

// The hidden files of PendingPaths whose process ended before it could
// remove them, as their notes in `temp_dir` ("sarvik_pending_{uuid}") name them; a noted file is
// removed only while it is still a regular file named as a PendingPath names
// its own, with the note's id. The notes go too.
void remove_pending_leftovers(const std::filesystem::path& temp_dir);

// `bytes` as the whole content of `target`, through a PendingFile.
Result<void> replace_output_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace sarvik::exporting
