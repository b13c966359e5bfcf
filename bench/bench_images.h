#pragma once
// Pictures for the benchmarks that encode or copy screen-sized frames.

#include <cstdint>

#include "platform/types.h"

namespace sarvik::bench {

// Window-like panels, gradients and fine detail, so an encoder works as on a
// real screen rather than on a flat colour.
inline platform::Image desktop_like(std::uint32_t w, std::uint32_t h) {
  platform::Image image(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const bool panel = (x / 400 + y / 300) % 2 == 0;
      const bool text = panel && (y % 18 < 11) && ((x * 7 + y * 13) % 11 < 4);
      p[0] = text ? 20 : std::uint8_t(panel ? 240 : x * 255 / w);
      p[1] = text ? 20 : std::uint8_t(panel ? 240 : y * 255 / h);
      p[2] = text ? 20 : std::uint8_t(panel ? 245 : 160);
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace sarvik::bench
