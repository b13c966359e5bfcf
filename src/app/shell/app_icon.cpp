#include "app/shell/app_icon.h"

#include <algorithm>
#include <cmath>

namespace sarvik::shell {

namespace {

struct Rgb {
  double r, g, b;
};

constexpr Rgb kNavy{0x08, 0x12, 0x1B};
constexpr Rgb kGrey{0xD8, 0xDE, 0xE4};
constexpr Rgb kCoral{0xFF, 0x6C, 0x64};

// The mark on a 16-unit square: the rounding is wide enough that each
// corner pixel of the 16-pixel icon stays clear and its neighbours are cut.
constexpr double kUnits = 16.0;
constexpr double kCorner = 4.0;

bool in_rounded_square(double x, double y) {
  if (x < 0 || y < 0 || x > kUnits || y > kUnits) return false;
  const double cx = std::clamp(x, kCorner, kUnits - kCorner);
  const double cy = std::clamp(y, kCorner, kUnits - kCorner);
  return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= kCorner * kCorner;
}

bool in_box(double x, double y, double left, double top, double right, double bottom) {
  return x >= left && x < right && y >= top && y < bottom;
}

bool in_angle(double x, double y) { return in_box(x, y, 4.5, 3.5, 7.0, 12.5) || in_box(x, y, 4.5, 10.0, 10.5, 12.5); }

bool in_dot(double x, double y) {
  const double dx = x - 11.5, dy = y - 4.5;
  return dx * dx + dy * dy <= 1.7 * 1.7;
}

}  // namespace

Image app_icon(std::uint32_t size) {
  Image out(size, size);
  if (size == 0) return out;
  // Each pixel is the mean of a grid of samples, so edges get partial cover.
  const std::uint32_t grid = std::max<std::uint32_t>(2, 64 / size);
  const double unit = kUnits / size;
  for (std::uint32_t py = 0; py < size; ++py) {
    for (std::uint32_t px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, covered = 0;
      for (std::uint32_t sy = 0; sy < grid; ++sy) {
        for (std::uint32_t sx = 0; sx < grid; ++sx) {
          const double x = (px + (sx + 0.5) / grid) * unit;
          const double y = (py + (sy + 0.5) / grid) * unit;
          if (!in_rounded_square(x, y)) continue;
          const Rgb& c = in_dot(x, y) ? kCoral : in_angle(x, y) ? kGrey : kNavy;
          r += c.r, g += c.g, b += c.b, covered += 1;
        }
      }
      std::uint8_t* p = out.pixel(px, py);
      if (covered == 0) continue;
      p[0] = static_cast<std::uint8_t>(std::lround(r / covered));
      p[1] = static_cast<std::uint8_t>(std::lround(g / covered));
      p[2] = static_cast<std::uint8_t>(std::lround(b / covered));
      p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (grid * grid)));
    }
  }
  return out;
}

}  // namespace sarvik::shell
