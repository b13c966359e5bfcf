#pragma once
// The recorder's picture layer: monitor and target-window captures, the
// watermark band, change detection, crop rectangles, the JPEG screenshot
// files and the OCR log.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/platform.h"

namespace sarvik::recorder {

using platform::Image;

// A captured picture and the screen position of its top-left pixel.
struct ScreenFrame {
  Image image;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
};

// A captured picture as the screen gave it and the screen position of its
// top-left pixel: what the continuous capture sends and the frame ring
// keeps. Most frames leave the ring unseen, so the pixels become an RGBA
// picture only for a step that takes the frame (`copy_to`).
struct CapturedFrame {
  platform::ScreenPixelsPtr pixels;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;

  CapturedFrame(platform::ScreenPixelsPtr pixels, std::int32_t origin_x, std::int32_t origin_y)
      : pixels(std::move(pixels)), origin_x(origin_x), origin_y(origin_y) {}
  // A picture that is RGBA already (a window composite).
  CapturedFrame(ScreenFrame frame)  // NOLINT(google-explicit-constructor)
      : CapturedFrame(std::make_shared<platform::ImagePixels>(std::move(frame.image)), frame.origin_x, frame.origin_y) {
  }

  std::uint32_t width() const { return pixels->width(); }
  std::uint32_t height() const { return pixels->height(); }
  // Whether the screen point lies on the picture.
  bool shows(platform::Point at) const {
    return at.x >= origin_x && at.y >= origin_y && std::int64_t(at.x) < std::int64_t(origin_x) + width() &&
           std::int64_t(at.y) < std::int64_t(origin_y) + height();
  }
  // The RGBA picture with its origin, into `out` (its buffer reused).
  void copy_to(ScreenFrame& out) const {
    pixels->to_image(out.image);
    out.origin_x = origin_x;
    out.origin_y = origin_y;
  }
};

using sarvik::PixelRect;

// The monitor under the cursor (left and top edges inside, right and bottom
// outside); the primary, else the first, when none contains it.
Result<ScreenFrame> capture_cursor_monitor(const platform::Platform& platform);
// The same left as the screen gave it.
Result<CapturedFrame> capture_cursor_monitor_pixels(const platform::Platform& platform);

// All visible windows of the target's process family on one canvas spanning
// their union, the largest window first and the others over it from the
// bottom of the stacking order up.
Result<ScreenFrame> capture_target_window_composite(const platform::Platform& platform, std::string_view target);

Result<Image> print_window_to_image(const platform::Platform& platform, platform::WindowId window);

// Alpha-over of `top` onto `canvas` at (dx, dy), clipped to the canvas.
void composite_over(Image& canvas, const Image& top, std::int64_t dx, std::int64_t dy);

// Removes a red-and-dark watermark band near the top, with everything above
// it. Returns the number of rows removed.
std::uint32_t crop_watermark(Image& image);

// Where two same-sized pictures differ, sampled every 4th pixel of every 4th
// row below `top_margin`; none for no change, a speck or a near-total change.
std::optional<PixelRect> diff_region(const Image& before, const Image& after, std::uint8_t threshold,
                                     std::uint32_t top_margin);

struct CenteredCrop {
  std::int32_t center_x = 0;
  std::int32_t center_y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const CenteredCrop&) const = default;
};
CenteredCrop centered_crop_rect(std::int32_t center_x, std::int32_t center_y, std::int32_t want_w, std::int32_t want_h,
                                std::int32_t image_w, std::int32_t image_h, std::int32_t min_w, std::int32_t min_h);

inline constexpr int kJpegQuality = 85;

// JPEG at quality 85; the alpha byte is dropped, not blended.
Result<void> write_jpeg(const Image& image, const std::filesystem::path& path);
Result<std::string> encode_jpeg(const Image& image);

// The OCR log keeps the newest lines only: a line that would take the file
// past this size first drops the oldest lines, down to three quarters of it.
inline constexpr std::uint64_t kOcrLogLimitBytes = 1 << 20;

// Appends "[{unix seconds}] {message}" to sarvik_ocr.log; silent on failure.
void ocr_log(std::string_view message);

// A text of the user's (a copy, a selection) as the logs may show it: its
// length and the kinds of characters it holds, never the text itself, e.g.
// "<13 chars: letters, digits, spaces>".
std::string private_text_summary(std::string_view text);

}  // namespace sarvik::recorder
