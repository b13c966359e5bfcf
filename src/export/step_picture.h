#pragma once
// A step's screenshot as the exports show it: a JPEG of the region around the
// action, or the screenshot as stored when no useful region can be cut.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/image.h"
#include "export/export_records.h"

namespace sarvik::exporting {

struct StepPicture {
  std::string bytes;
  // Width and height of `bytes`; absent only when the input is no picture.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
};

// The region cut from a W x H screenshot, already inside it. None when the
// step is not cropped: a whole-screen action, no recorded point,
// an empty picture, or no element size and a point left of or above it.
std::optional<PictureRegion> step_crop_box(std::uint32_t image_w, std::uint32_t image_h, std::optional<std::int32_t> x,
                                           std::optional<std::int32_t> y, std::optional<std::int32_t> crop_w,
                                           std::optional<std::int32_t> crop_h, std::string_view action_type);

// The JPEG (quality 85) of the step's crop box, or `bytes` unchanged when the
// step is not cropped, the region is blank or anything fails. Never fails.
StepPicture render_step_image(std::string bytes, std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                              std::optional<std::int32_t> crop_w, std::optional<std::int32_t> crop_h,
                              std::string_view action_type);

// The one reader of the pictures an export embeds, and of those its masking
// looks at: a regular file inside the application-data folder (where the
// screenshots and the masked copies live), opened without following a link,
// at most the stored-picture size. A row may name any file; whatever the
// masking would pass over, no writer reads either. None for any other path.
std::optional<std::string> read_export_picture(const std::string& path);
// Whether read_export_picture would read `path`, without reading it.
bool export_picture_readable(const std::string& path);

// The bytes of the step's screenshot as the exports show it: the file as
// stored, or its crop when the step is in `crop`. None for an empty path and
// for a file that can't be read or is empty.
std::optional<std::string> export_step_picture_bytes(const db::StepRow& step, const CropSet& crop);

}  // namespace sarvik::exporting
