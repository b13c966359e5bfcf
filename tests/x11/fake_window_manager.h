#pragma once
// Sets the root-window properties a window manager would keep, so the
// backend's EWMH path can be tested without running one. Kept apart from the
// tests because Xlib's macros clash with GoogleTest's names.

#include <cstdint>
#include <string>
#include <vector>

namespace sarvik::testing {

// `stacking` bottom to top. False when the display can't be opened.
bool set_wm_properties(const std::string& display, const std::vector<std::uint64_t>& stacking, std::uint64_t active);
void clear_wm_properties(const std::string& display);

}  // namespace sarvik::testing
