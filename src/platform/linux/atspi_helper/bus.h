#pragma once
// Where the accessibility bus is announced.

#include <optional>
#include <string>

namespace sarvik::platform::atspi {

// Whether the bus can be found without starting anything: its address in the
// environment, on the X display `display_name` (absent: $DISPLAY), where the
// bus launcher announces it, or a session bus that can tell it. Without
// these libdbus would start a session bus of its own.
bool bus_announced(const std::optional<std::string>& display_name);

// The address the bus launcher announced on the X display, if any.
std::optional<std::string> bus_address_on_display(const std::optional<std::string>& display_name);

}  // namespace sarvik::platform::atspi
