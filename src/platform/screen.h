#pragma once
// Monitors, their pictures, the cursor and the pictures of single windows.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/types.h"

namespace sarvik::platform {

class Screen {
 public:
  virtual ~Screen() = default;
  // The short name that begins the recorder's capture error texts.
  virtual std::string facility_name() = 0;
  // In the system's order, with the primary flag.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The monitor's picture, width × height, alpha 255.
  virtual Result<Image> capture_monitor(const Monitor& monitor) = 0;
  virtual std::optional<Point> cursor_position() = 0;
  // The window's own content at its current size.
  virtual Result<Image> print_window(WindowId window) = 0;
  // The colour that marks selected text, 0xBBGGRR.
  virtual std::optional<std::uint32_t> highlight_colour() = 0;
};

}  // namespace sarvik::platform
