#pragma once
// The box blur written the plain way, seven additions per channel and pass:
// what the blur of the screenshot masking must equal byte for byte, and the
// reference its benchmark is measured against.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/types.h"
#include "redaction/screenshot_mask.h"

namespace sarvik::redaction::testing {

inline void reference_blur(platform::Image& image, const PixelRect& box) {
  const std::int64_t left = std::max<std::int64_t>(box.x, 0), top = std::max<std::int64_t>(box.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t(box.x) + box.width, image.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(box.y) + box.height, image.height);
  if (right - left < 2 || bottom - top < 2) return;
  const std::int64_t w = right - left, h = bottom - top;
  std::vector<std::uint8_t> cur(std::size_t(w * h * 4)), next(cur.size());
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        cur[std::size_t((y * w + x) * 4 + c)] = image.pixel(std::uint32_t(left + x), std::uint32_t(top + y))[c];
  const auto at = [&](const std::vector<std::uint8_t>& v, std::int64_t x, std::int64_t y, int c) {
    return v[std::size_t((std::clamp<std::int64_t>(y, 0, h - 1) * w + std::clamp<std::int64_t>(x, 0, w - 1)) * 4 + c)];
  };
  for (int round = 0; round < 3; ++round) {
    for (int vertical = 0; vertical < 2; ++vertical) {
      for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x)
          for (int c = 0; c < 4; ++c) {
            unsigned sum = 0;
            for (std::int64_t k = -3; k <= 3; ++k) sum += vertical ? at(cur, x, y + k, c) : at(cur, x + k, y, c);
            next[std::size_t((y * w + x) * 4 + c)] = std::uint8_t(sum / 7);
          }
      cur.swap(next);
    }
  }
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c)
        image.pixel(std::uint32_t(left + x), std::uint32_t(top + y))[c] = cur[std::size_t((y * w + x) * 4 + c)];
}

}  // namespace sarvik::redaction::testing
