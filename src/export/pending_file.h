#pragma once
// An output file written under a fresh hidden name beside its target and
// renamed over it only when complete, so a failed export leaves an earlier
// file as it was and never a half-written one.

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/result.h"

namespace sarvik::exporting {

class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  // Removes the hidden file unless it was committed.
  ~PendingFile();

  // Creates ".{name}.{uuid}.part" beside `target`. The error is the system's text.
  // While it is open a note of its path waits in the program's temporary
  // folder (when there is one), so that a process killed meanwhile has its
  // file removed at the next start.
  Result<void> open(const std::filesystem::path& target);
  std::FILE* get() const { return file_.get(); }
  // Flushes, closes and renames over the target; the error is the system's text.
  Result<void> commit();

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  void forget();

  std::filesystem::path target_, temp_, note_;
  std::unique_ptr<std::FILE, Closer> file_;
};

// The hidden files of PendingFiles whose process ended before it could
// remove them, as their notes in `temp_dir` ("sarvik_pending_{uuid}") name them; a noted file is
// removed only while it is still a regular file named as a PendingFile names
// its own, with the note's id. The notes go too.
void remove_pending_leftovers(const std::filesystem::path& temp_dir);

// `bytes` as the whole content of `target`, through a PendingFile.
Result<void> replace_output_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace sarvik::exporting
