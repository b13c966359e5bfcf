#include "app/shell/app_icon.h"

#include <gtest/gtest.h>

namespace sarvik::shell {
namespace {

struct Rgba {
  int r, g, b, a;
};

Rgba at(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

bool near(int value, int wanted, int slack = 24) { return value >= wanted - slack && value <= wanted + slack; }

TEST(AppIcon, TheSixteenPixelMark) {
  const Image icon = app_icon(16);
  ASSERT_EQ(icon.width, 16u);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // The four corners are clear and their neighbours only partly covered.
  for (auto [x, y] : {std::pair{0u, 0u}, {15u, 0u}, {0u, 15u}, {15u, 15u}}) {
    EXPECT_EQ(at(icon, x, y).a, 0) << x << "," << y;
    const int beside = at(icon, x == 0 ? 1 : 14, y).a;
    EXPECT_GT(beside, 0) << x << "," << y;
    EXPECT_LT(beside, 255) << x << "," << y;
  }
  struct Case {
    std::uint32_t x, y;
    Rgba colour;
    const char* what;
  } cases[] = {
      {2, 8, {0x08, 0x12, 0x1B, 255}, "navy ground"},      {13, 13, {0x08, 0x12, 0x1B, 255}, "navy ground"},
      {5, 5, {0xD8, 0xDE, 0xE4, 255}, "the vertical bar"}, {8, 11, {0xD8, 0xDE, 0xE4, 255}, "the bar at its foot"},
      {11, 4, {0xFF, 0x6C, 0x64, 255}, "the coral dot"},
  };
  for (const auto& c : cases) {
    const Rgba p = at(icon, c.x, c.y);
    EXPECT_TRUE(near(p.r, c.colour.r) && near(p.g, c.colour.g) && near(p.b, c.colour.b) && p.a == c.colour.a)
        << c.what << " at " << c.x << "," << c.y << ": " << p.r << " " << p.g << " " << p.b << " " << p.a;
  }
}

TEST(AppIcon, LargerSizesDrawTheSameMark) {
  const Image small = app_icon(16);
  for (std::uint32_t size : kAppIconSizes) {
    const Image big = app_icon(size);
    ASSERT_EQ(big.width, size);
    ASSERT_EQ(big.height, size);
    // The middle of each 16th of the large one matches the small one's
    // pixel wherever that pixel is of one colour throughout.
    const std::uint32_t step = size / 16;
    for (std::uint32_t y : {5u, 8u, 11u}) {
      for (std::uint32_t x : {2u, 5u, 8u, 11u}) {
        const Rgba s = at(small, x, y), b = at(big, x * step + step / 2, y * step + step / 2);
        if (s.a != 255) continue;
        EXPECT_TRUE(near(b.r, s.r, 64) && near(b.g, s.g, 64) && near(b.b, s.b, 64)) << size << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace sarvik::shell
