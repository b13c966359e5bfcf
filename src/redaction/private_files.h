#pragma once
// The file operations of the screenshot masking. Every file is created anew
// (never opened through a link, never sharing a name with one that exists)
// and readable by the user alone.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace sarvik::redaction::files {

// The whole file; with `follow_links` false a link in its place is refused.
Result<std::string> read_file(const std::filesystem::path& path, bool follow_links = true);

// Writes `bytes` to a new file beside `target` and renames it over `target`:
// whoever reads `target` sees the old content or the new, never a part.
Result<void> replace_file(const std::filesystem::path& target, std::string_view bytes);

// Writes `bytes` to `dir`/`name`, or, when that name is taken, to the first
// free of name_1, name_2, … (the number before the extension). Returns the
// path written.
Result<std::filesystem::path> write_new_file(const std::filesystem::path& dir, const std::string& name,
                                             std::string_view bytes);

// Writes `bytes` to a new file `dir`/`prefix`XXXXXX`suffix` whose XXXXXX is
// made unique. Returns the path written.
Result<std::filesystem::path> write_temp_file(const std::filesystem::path& dir, const std::string& prefix,
                                              const std::string& suffix, std::string_view bytes);

}  // namespace sarvik::redaction::files
