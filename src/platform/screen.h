#pragma once
// Monitors, their pictures, the cursor and the pictures of single windows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/types.h"

namespace sarvik::platform {

// A monitor's picture as the screen gave it, in the screen's own pixel
// layout. Turning a full screen into RGBA costs more than capturing it, so
// the continuous capture keeps these and converts only the frames a step
// takes.
class ScreenPixels {
 public:
  virtual ~ScreenPixels() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // The RGBA picture, alpha 255, into `out`, whose buffer is reused.
  virtual void to_image(Image& out) const = 0;
};
using ScreenPixelsPtr = std::shared_ptr<const ScreenPixels>;

// A picture that is RGBA already.
class ImagePixels final : public ScreenPixels {
 public:
  explicit ImagePixels(Image image) : image_(std::move(image)) {}
  std::uint32_t width() const override { return image_.width; }
  std::uint32_t height() const override { return image_.height; }
  void to_image(Image& out) const override { out = image_; }

 private:
  Image image_;
};

class Screen {
 public:
  virtual ~Screen() = default;
  // The short name that begins the recorder's capture error texts.
  virtual std::string facility_name() = 0;
  // In the system's order, with the primary flag.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The monitor's picture, width × height, alpha 255.
  virtual Result<Image> capture_monitor(const Monitor& monitor) = 0;
  // The same picture left as the screen holds it. It stays as captured for
  // as long as anyone holds it: a screen that reuses its buffers takes one
  // back only once its last owner has let go.
  virtual Result<ScreenPixelsPtr> capture_monitor_pixels(const Monitor& monitor) {
    auto image = capture_monitor(monitor);
    if (!image) return std::move(image).take_error();
    return ScreenPixelsPtr(std::make_shared<ImagePixels>(std::move(image).value()));
  }
  virtual std::optional<Point> cursor_position() = 0;
  // The window's own content at its current size.
  virtual Result<Image> print_window(WindowId window) = 0;
  // The colour that marks selected text, 0xBBGGRR.
  virtual std::optional<std::uint32_t> highlight_colour() = 0;
};

}  // namespace sarvik::platform
