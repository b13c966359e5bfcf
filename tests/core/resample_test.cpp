#include "core/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace sarvik::codec {
namespace {

Image noisy(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::minstd_rand rng(seed);
  Image p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (auto& b : p.rgba) b = std::uint8_t(rng() % 256);
  return p;
}

double lanczos3(double x) {
  if (x == 0) return 1;
  if (std::abs(x) >= 3) return 0;
  const double a = std::numbers::pi * x;
  return 3 * std::sin(a) * std::sin(a / 3) / (a * a);
}

double triangle(double x) { return std::max(0.0, 1 - std::abs(x)); }

// Every output pixel as one normalised sum over the whole source in two
// dimensions, straight from the definition.
Image reference(const Image& src, std::uint32_t w, std::uint32_t h, double (*kernel)(double)) {
  Image out{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  const double sx = double(src.width) / w, sy = double(src.height) / h;
  const double wx = std::max(sx, 1.0), wy = std::max(sy, 1.0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double cx = (x + 0.5) * sx, cy = (y + 0.5) * sy;
      double sum[4] = {0, 0, 0, 0}, total = 0;
      for (std::uint32_t j = 0; j < src.height; ++j)
        for (std::uint32_t i = 0; i < src.width; ++i) {
          const double k = kernel((i + 0.5 - cx) / wx) * kernel((j + 0.5 - cy) / wy);
          total += k;
          for (int c = 0; c < 4; ++c) sum[c] += k * src.rgba[(std::size_t(j) * src.width + i) * 4 + c];
        }
      for (int c = 0; c < 4; ++c)
        out.rgba[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t(std::clamp(std::lround(sum[c] / total), 0L, 255L));
    }
  return out;
}

Image resize_rows(const Image& src, std::uint32_t w, std::uint32_t h, ResampleKernel kernel) {
  Image out(w, h);
  RowResampler rows(src.rgba.data(), src.width, src.height, w, h, kernel);
  for (std::uint32_t y = 0; y < h; ++y) EXPECT_TRUE(rows.next_row(out.pixel(0, y)));
  return out;
}

// Lanczos3 for the export and the recognition, the triangle for the click
// template's shrink: one resampler serves both.
TEST(Resample, MatchesTheKernelDefinitionWithinOneLevel) {
  struct Case {
    std::uint32_t sw, sh, w, h;
  };
  const Case cases[] = {
      {40, 30, 20, 15},  // 2:1 shrink: the kernel is widened
      {15, 10, 30, 20},  // 1:2 enlargement
      {9, 5, 4, 13},     // shrink across, enlarge down
      {300, 4, 1, 1},    // the whole picture into one pixel
      {1, 1, 3, 2},      // one pixel spread out
  };
  for (const Case& c : cases) {
    const Image src = noisy(c.sw, c.sh, c.sw * 31 + c.sh);
    const struct {
      const char* kernel;
      Image got, want;
    } results[] = {
        {"lanczos3", resize_lanczos3(src, c.w, c.h), reference(src, c.w, c.h, lanczos3)},
        {"triangle", resize_rows(src, c.w, c.h, triangle_kernel()), reference(src, c.w, c.h, triangle)},
    };
    for (const auto& [kernel, got, want] : results) {
      ASSERT_EQ(got.rgba.size(), want.rgba.size());
      int worst = 0;
      for (std::size_t i = 0; i < got.rgba.size(); ++i) worst = std::max(worst, std::abs(got.rgba[i] - want.rgba[i]));
      EXPECT_LE(worst, 1) << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << " " << kernel;
    }
  }
}

TEST(Resample, SameSizeKeepsTheBytes) {
  const Image src = noisy(37, 11, 7);
  EXPECT_EQ(resize_lanczos3(src, 37, 11).rgba, src.rgba);
}

TEST(Resample, RowsStopAfterTheLastAndAnEmptyTargetHasNone) {
  const Image src = noisy(6, 6, 3);
  RowResampler rows(src.rgba.data(), 6, 6, 3, 2);
  std::vector<std::uint8_t> row(3 * 4);
  EXPECT_TRUE(rows.next_row(row.data()));
  EXPECT_TRUE(rows.next_row(row.data()));
  EXPECT_FALSE(rows.next_row(row.data()));
  RowResampler none(src.rgba.data(), 6, 6, 0, 4);
  EXPECT_FALSE(none.next_row(row.data()));
}

}  // namespace
}  // namespace sarvik::codec
