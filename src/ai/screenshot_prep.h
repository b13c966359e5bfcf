#pragma once
// Step screenshots made ready for model requests: files as Base64, a crop
// around the recorded action, and which models and providers take pictures
// and speech.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/image.h"
#include "core/image_codec.h"

namespace sarvik::ai {

// The host of the Zhipu open platform's API, which also serves speech.
inline constexpr std::string_view kZhipuApiHost = "open.bigmodel.cn";

inline constexpr int kAiJpegQuality = 85;

// The whole of a regular file named by a stored screenshot path; none for an
// empty path, a file that can't be read, or anything but a regular file (a
// FIFO or device named by a stored path must not hang the reader).
std::optional<std::string> read_screenshot_file(std::string_view path);

// Standard Base64 of a stored picture's whole file; empty for an empty path,
// a file that can't be read, anything but a regular file, and any file
// outside the program's data folder (callers treat that as no screenshot).
std::string read_file_base64(std::string_view path);

// A picture (Base64) cut to the region around the action at (x, y), sized
// from the stored crop box and the action type, re-encoded as JPEG. The whole
// picture re-encoded when the position is missing or the region is blank; the
// input unchanged when nothing better can be made of it. Never fails. Decodes
// a full screenshot: keep it off the user-interface thread.
std::string crop_screenshot_for_ai(std::string_view image_base64, std::optional<std::int32_t> x,
                                   std::optional<std::int32_t> y, std::optional<std::int32_t> crop_w,
                                   std::optional<std::int32_t> crop_h, std::string_view action_type);

bool is_vision_model(std::string_view model);

bool provider_supports_asr(std::string_view provider_id, std::string_view base_url);

// Practically one colour: over a grid of about 20,000 sampled pixels, every
// channel of red, green and blue spreads by at most 24 levels. A picture with
// no pixels is not blank.
bool is_blank_image(const Image& image);

// The plan of crop_screenshot_for_ai for a W x H picture: the region it cuts,
// before it is tested for blankness; none when the whole picture is used or
// the box falls outside it.
enum class AiCropPlan { whole_image, keep_input, region };
struct AiCrop {
  AiCropPlan plan = AiCropPlan::whole_image;
  PictureRegion box;
};
AiCrop plan_ai_crop(std::uint32_t image_w, std::uint32_t image_h, std::optional<std::int32_t> x,
                    std::optional<std::int32_t> y, std::optional<std::int32_t> crop_w,
                    std::optional<std::int32_t> crop_h, std::string_view action_type);

}  // namespace sarvik::ai
