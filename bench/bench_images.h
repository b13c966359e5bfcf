#pragma once
// Pictures for the benchmarks that encode or copy screen-sized frames.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/image_codec.h"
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

// A desktop-like JPEG (quality 75) with noise of its own per seed, so no two
// files are alike and an encoder works as on a real screen.
inline std::string screenshot_jpeg(std::uint32_t seed, std::uint32_t w = 1920, std::uint32_t h = 1080) {
  Image p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  std::minstd_rand noise(seed);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t(y) * w + x) * 4];
      const bool panel = (x / 400 + y / 300) % 2 == 0;
      const bool text = panel && (y % 36 < 11) && ((x * 7 + y * 13 + seed) % 11 < 4);
      const int n = int(noise() % 3) - 1;
      px[0] = std::uint8_t(text ? 20 : panel ? 240 + n : x * 255 / w);
      px[1] = std::uint8_t(text ? 20 : panel ? 240 + n : y * 255 / h);
      px[2] = std::uint8_t(text ? 20 : panel ? 245 + n : 160);
      px[3] = 255;
    }
  return codec::encode_jpeg(w, h, p.rgba.data(), 75).value();
}

}  // namespace sarvik::bench
