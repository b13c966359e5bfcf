#pragma once
// The Word export: a bold title, a grey facts line, and per step a bold
// heading, the description, the screenshot at most 600 pixels wide and a blue
// tip line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "core/result.h"
#include "export/docx_writer.h"
#include "export/export_records.h"

namespace sarvik::exporting {

// The extent in EMU of a picture of `size` pixels: its own size up to 600
// pixels wide, scaled down to 600 beyond that (height truncated, not
// rounded), 600 x 450 pixels when the size is unknown or has a zero side.
std::pair<std::uint64_t, std::uint64_t> docx_picture_extent(
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size);

// The document of the recording. Each picture's size comes from its file's
// header; steps in `crop` get their cropped detail, held in the document,
// while every other picture is left in its file until packing.
docx::Document build_docx_document(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                                   const CropSet& crop);

// Builds the document and packs it into `output_path`; the errors are
// write_docx's.
Result<void> export_docx(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                         const std::filesystem::path& output_path, const CropSet& crop);

}  // namespace sarvik::exporting
