#pragma once
// Window queries. Texts are UTF-8 with invalid sequences replaced by U+FFFD.

#include <optional>
#include <string>
#include <vector>

#include "platform/types.h"

namespace sarvik::platform {

class Windows {
 public:
  virtual ~Windows() = default;
  virtual std::optional<WindowId> foreground_window() = 0;
  // The window that input made at `point` (a click) went to. Where the
  // system hands a click to the window under the pointer whatever is active
  // (X, with or without a window manager) it is the top-level window at the
  // point, wherever the pointer went since.
  virtual std::optional<WindowId> foreground_window_at(Point point) {
    (void)point;
    return foreground_window();
  }
  // Absent when the title can't be read; an empty title is the empty text.
  virtual std::optional<std::string> window_title(WindowId window) = 0;
  virtual std::optional<ProcessId> window_pid(WindowId window) = 0;
  // Top-level windows, topmost first.
  virtual std::vector<WindowId> top_level_windows() = 0;
  virtual bool is_visible(WindowId window) = 0;
  // Outer rectangle in screen coordinates.
  virtual std::optional<PixelRect> window_rect(WindowId window) = 0;
  // Client area in screen coordinates.
  virtual std::optional<PixelRect> client_rect(WindowId window) = 0;
  // The deepest visible window under the point.
  virtual std::optional<WindowId> window_at(Point point) = 0;
  virtual std::optional<WindowId> parent(WindowId window) = 0;
  virtual std::optional<std::string> class_name(WindowId window) = 0;
  // Every window below `window`, depth first.
  virtual std::vector<WindowId> descendants(WindowId window) = 0;
};

}  // namespace sarvik::platform
