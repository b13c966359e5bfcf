#pragma once
// Joining PDF files page by page into one, through qpdf's library.

#include <filesystem>
#include <vector>

#include "core/result.h"

namespace sarvik::exporting {

// Writes the pages of `parts`, in order, to `output` as one document; the
// document information (title, producer) is that of the first part. The
// error is qpdf's text.
Result<void> join_pdfs(const std::vector<std::filesystem::path>& parts, const std::filesystem::path& output);

}  // namespace sarvik::exporting
