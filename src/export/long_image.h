#pragma once
// The long-image export: a dark header with the title and a line of facts,
// then for every step with a usable screenshot a caption band (numbered disc
// and title) over the screenshot scaled to the common width.
//
// It runs in two passes so that memory stays at a few blocks whatever the
// number of steps: the first decodes each picture once for its size and fixes
// the layout; the second decodes, scales, draws and (for a PNG) compresses the
// blocks on a thread per core, a few ahead of the one written, and streams
// them into the file in order.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "export/export_records.h"
#include "export/text_draw.h"

namespace sarvik::exporting {

inline constexpr std::uint32_t kLongImageMaxWidth = 1440;
inline constexpr std::uint32_t kLongImageHeaderHeight = 100;
inline constexpr std::uint32_t kLongImageBandHeight = 96;
inline constexpr std::uint32_t kLongImageGap = 24;
// zlib's middle level: the export is bound by compression, and the higher
// levels shrink a screenshot stack by little for much more time.
inline constexpr int kLongImagePngLevel = 6;

// One kept step: its band at `offset`, its picture below the band.
struct LongImageBlock {
  std::size_t step_index = 0;  // position in the step list
  std::int32_t step_number = 0;
  std::uint64_t offset = 0;          // first row of the block in the canvas
  std::uint64_t height = 0;          // band plus scaled picture
  std::uint64_t picture_height = 0;  // the picture scaled to the canvas width
};

struct LongImageLayout {
  std::uint32_t width = 0;
  std::uint64_t height = 0;
  bool opaque = true;  // every kept picture fully opaque
  std::vector<LongImageBlock> blocks;
};

// The caption of a step without a title: the label of its action type, the
// type itself when unknown, "步骤" when empty.
std::string_view action_label(std::string_view action_type);

// The threads the long image reads its pictures and renders its blocks on:
// one per core the process may use, at most one per item.
std::size_t long_image_threads(std::size_t items);

// The first pass. Steps without a readable, non-empty, decodable picture are
// left out; the rest keep their numbers. Fails with the no-screenshot text
// when none is left.
Result<LongImageLayout> plan_long_image(const std::vector<db::StepRow>& steps, const CropSet& crop);

// Writes the long image to `output_path` with the process's font (no text
// without one). The format follows the extension: .png, or .jpg/.jpeg for a
// JPEG; the file appears only when complete. Errors: the no-screenshot text
// or "保存长图失败: " and the reason; once the program ends
// (http::cancel_requested), kExportEndedText soon after, the decode of a
// large picture included.
Result<void> export_long_image(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                               const std::filesystem::path& output_path, const CropSet& crop);

// The same with the font given instead of the process's.
Result<void> export_long_image_with_font(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                                         const std::filesystem::path& output_path, const CropSet& crop,
                                         const std::optional<FontSource>& font);

}  // namespace sarvik::exporting
