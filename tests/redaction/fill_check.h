#pragma once
// How a picture masked in block mode compares with its source around one
// drawn line of known text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "recorder/ocr_render.h"
#include "redaction/screenshot_mask.h"

namespace sarvik::redaction::testing {

struct FillCheck {
  std::size_t stray = 0;     // changed pixels that are not the fill, or lie away from the line
  std::size_t ink_left = 0;  // pixels of the line's ink not filled
};

// `after` holds the masked picture's RGBA bytes, of `before`'s size. The grown
// box reaches 4 pixels past the recognised ink, and a few more where a box is
// off by a pixel or two, so a change up to 10 pixels from the ink is fine.
inline FillCheck check_line_filled(const platform::Image& before, const std::vector<std::uint8_t>& after,
                                   const recorder::testing::DrawnLine& line) {
  const auto near = [&](std::int64_t x, std::int64_t y, std::int64_t slack) {
    return x >= line.x - slack && x < line.x + line.width + slack && y >= line.y - slack &&
           y < line.y + line.height + slack;
  };
  FillCheck out;
  for (std::int64_t y = 0; y < std::int64_t(before.height); ++y)
    for (std::int64_t x = 0; x < std::int64_t(before.width); ++x) {
      const std::size_t at = std::size_t(y * before.width + x) * 4;
      const bool filled = std::equal(kBlockColour, kBlockColour + 4, &after[at]);
      const bool changed = !std::equal(&before.rgba[at], &before.rgba[at] + 4, &after[at]);
      if (changed && (!near(x, y, 10) || !filled)) ++out.stray;
      if (near(x, y, 0) && !filled) ++out.ink_left;
    }
  return out;
}

}  // namespace sarvik::redaction::testing
