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

// True once a window manager has announced itself on the root window
// (_NET_SUPPORTING_WM_CHECK naming a window that exists).
bool window_manager_announced(const std::string& display);

// Moves the pointer and gives the input focus to `window`, or with 0 to
// whatever window the pointer is in, as a server without a window manager
// starts. False when the display can't be opened.
bool set_input_focus(const std::string& display, std::uint64_t window, int pointer_x, int pointer_y);

// Presses (true) and releases (false) X keycodes through XTEST, in order, as
// a keyboard would: for keys whose keysym xdotool would reach on another
// keycode (the right Alt position's ISO_Level3_Shift). False when the display
// can't be opened or has no XTEST.
bool fake_keycodes(const std::string& display, const std::vector<std::pair<unsigned, bool>>& keys);

}  // namespace sarvik::testing
