#pragma once
// The program's mark: a dark navy rounded square holding a light-grey angle
// (a vertical bar with a shorter bar at its foot) and a coral dot near the
// upper right corner. Drawn at any size from one description, so the
// window's 16-pixel icon and the launcher's larger ones are the same mark.

#include <cstdint>
#include <vector>

#include "core/image.h"

namespace sarvik::shell {

// The mark `size` pixels square, RGBA, rows from the top.
Image app_icon(std::uint32_t size);

// The sizes the window and the desktop's icon theme are given.
inline constexpr std::uint32_t kAppIconSizes[] = {16, 32, 48, 128, 256};

// The name the launcher's entry and the icon theme know the mark by.
inline constexpr const char* kAppIconName = "com.sarvik.app";

}  // namespace sarvik::shell
