#pragma once
// Where the text of a copy or cut step was: after the clipboard has the text,
// the worker puts it into the step's description and replaces the first crop
// with a box around the copied text, found by the most exact means that
// works: a web page's selection report, the accessible selection, the
// highlight colour in the picture, OCR, or else the middle of the picture.

#include <cstdint>
#include <filesystem>
#include <string>

#include "recorder/builders/workers.h"

namespace sarvik::recorder {

struct CropJob {
  std::filesystem::path key_picture;  // the step's "key" picture
  std::string step_id;
  std::uint64_t generation = 0;
  // Screen position of the frame and size of the stored picture, whose top
  // `trim` rows (the watermark band) were removed.
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t trim = 0;
  // The key's stamp.
  platform::MonoTime pressed_at = {};
};

// A selection report older than this belongs to an earlier copy.
inline constexpr std::uint64_t kSelectionReportMaxAgeMs = 3000;

void crop_copy_worker(const WorkerContext& context, CropJob job);

}  // namespace sarvik::recorder
