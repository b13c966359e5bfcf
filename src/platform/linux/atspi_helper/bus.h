#pragma once
// Where the accessibility bus is announced.

#include <optional>
#include <string>

#include "platform/types.h"

namespace sarvik::platform::atspi {

// Whether the bus can be found without starting anything: its address in the
// environment, on the X display `display_name` (absent: $DISPLAY), where the
// bus launcher announces it, or a session bus that can tell it. Without
// these libdbus would start a session bus of its own.
bool bus_announced(const std::optional<std::string>& display_name);

// The screen rectangle of the application window (the one the window manager
// manages) under `point` on $DISPLAY; absent when none is there.
std::optional<PixelRect> client_window_at(Point point);

}  // namespace sarvik::platform::atspi
