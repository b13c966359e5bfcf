#include "recorder/pictures/annotate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sarvik::recorder {

using platform::Image;

namespace {

void put(Image& image, std::int64_t x, std::int64_t y, std::uint32_t colour) {
  if (x < 0 || y < 0 || x >= std::int64_t(image.width) || y >= std::int64_t(image.height)) return;
  std::uint8_t* p = image.pixel(std::uint32_t(x), std::uint32_t(y));
  p[0] = std::uint8_t(colour);
  p[1] = std::uint8_t(colour >> 8);
  p[2] = std::uint8_t(colour >> 16);
  p[3] = 255;
}

struct Vec {
  double x, y;
};

// Twice the signed area of (a, b, p): positive on one side of a→b.
double edge(Vec a, Vec b, Vec p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

}  // namespace

void draw_click_ring(Image& image, std::int32_t x, std::int32_t y) {
  for (int dy = -23; dy <= 23; ++dy) {
    for (int dx = -23; dx <= 23; ++dx) {
      const double d = std::sqrt(double(dx * dx + dy * dy));
      if (d >= 18.75 && d <= 21.25) put(image, std::int64_t(x) + dx, std::int64_t(y) + dy, kMarkColour);
    }
  }
}

void draw_drag_arrow(Image& image, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2) {
  const std::int64_t left = std::int64_t(std::min(x1, x2)) - 2, right = std::int64_t(std::max(x1, x2)) + 2;
  const std::int64_t top = std::int64_t(std::min(y1, y2)) - 2, bottom = std::int64_t(std::max(y1, y2)) + 2;
  for (std::int64_t x = left; x <= right; ++x) {
    put(image, x, top, kMarkColour);
    put(image, x, bottom, kMarkColour);
  }
  for (std::int64_t y = top; y <= bottom; ++y) {
    put(image, left, y, kMarkColour);
    put(image, right, y, kMarkColour);
  }
  const double length = std::hypot(double(x2) - x1, double(y2) - y1);
  // A short drag gets only its box: an arrow would hide the spot.
  if (length < 8) return;
  const double head = std::min(0.8 * length, 14.0);
  draw_thick_line(image, x1, y1, x2, y2, 7.0, kWhite);
  draw_arrow_head(image, x1, y1, x2, y2, 3 + head, kWhite);
  draw_thick_line(image, x1, y1, x2, y2, 3.0, kMarkColour);
  draw_arrow_head(image, x1, y1, x2, y2, head, kMarkColour);
}

void draw_thick_line(Image& image, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, double width,
                     std::uint32_t colour) {
  const int r = int(std::ceil(width * 0.5));
  const std::int64_t dx = std::int64_t(x2) - x1, dy = std::int64_t(y2) - y1;
  const std::int64_t n = std::max<std::int64_t>(std::max(std::llabs(dx), std::llabs(dy)), 1);
  for (std::int64_t k = 0; k <= n; ++k) {
    const double t = double(k) / double(n);
    const auto cx = std::int64_t(std::round(t * double(dx) + x1));
    const auto cy = std::int64_t(std::round(t * double(dy) + y1));
    for (int j = -(r + 1); j <= r + 1; ++j)
      for (int i = -(r + 1); i <= r + 1; ++i)
        if (i * i + j * j <= r * r) put(image, cx + i, cy + j, colour);
  }
}

void draw_arrow_head(Image& image, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2, double length,
                     std::uint32_t colour) {
  const double d = std::hypot(double(x2) - x1, double(y2) - y1);
  if (d < 0.001 || image.width == 0 || image.height == 0) return;
  const double ux = (double(x2) - x1) / d, uy = (double(y2) - y1) / d;
  const double w = 0.45 * length;
  const double bx = x2 - length * ux, by = y2 - length * uy;
  const Vec t{double(x2), double(y2)}, a{bx - uy * w, by + ux * w}, b{bx + uy * w, by - ux * w};
  const double area = edge(t, a, b);
  if (std::abs(area) < 0.001) return;
  const double min_x = std::min({t.x, a.x, b.x}), max_x = std::max({t.x, a.x, b.x});
  const double min_y = std::min({t.y, a.y, b.y}), max_y = std::max({t.y, a.y, b.y});
  const std::int64_t x_from = std::max<std::int64_t>(std::int64_t(std::floor(min_x)) - 1, 0);
  const std::int64_t x_to = std::min<std::int64_t>(std::int64_t(std::ceil(max_x)) + 1, std::int64_t(image.width) - 1);
  const std::int64_t y_from = std::max<std::int64_t>(std::int64_t(std::floor(min_y)) - 1, 0);
  const std::int64_t y_to = std::min<std::int64_t>(std::int64_t(std::ceil(max_y)) + 1, std::int64_t(image.height) - 1);
  for (std::int64_t y = y_from; y <= y_to; ++y) {
    for (std::int64_t x = x_from; x <= x_to; ++x) {
      const Vec p{double(x) + 0.5, double(y) + 0.5};
      // Each weight is its edge function over the signed area, so the corner
      // order does not matter.
      const double l0 = edge(a, b, p) / area, l1 = edge(b, t, p) / area, l2 = edge(t, a, p) / area;
      if (l0 >= 0 && l1 >= 0 && l2 >= 0) put(image, x, y, colour);
    }
  }
}

}  // namespace sarvik::recorder
