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
  Result<void> open(const std::filesystem::path& target);
  std::FILE* get() const { return file_.get(); }
  // Flushes, closes and renames over the target; the error is the system's text.
  Result<void> commit();

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::filesystem::path target_, temp_;
  std::unique_ptr<std::FILE, Closer> file_;
};

// `bytes` as the whole content of `target`, through a PendingFile.
Result<void> replace_output_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace sarvik::exporting
