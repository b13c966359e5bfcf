#include "recorder/pictures/annotate.h"

#include <gtest/gtest.h>

#include <cmath>

#include "recorder/image_helpers.h"

namespace sarvik::recorder {
namespace {

using platform::Image;
using testing::px;
using Rgba = std::array<std::uint8_t, 4>;

constexpr Rgba kRed{231, 76, 60, 255};
constexpr Rgba kWhitePx{255, 255, 255, 255};
constexpr Rgba kUntouched{0, 0, 0, 0};

TEST(ClickRing, BandAroundRadiusTwenty) {
  Image image(100, 100);
  draw_click_ring(image, 50, 50);
  struct Case {
    int dx, dy;
    bool set;
  };
  const Case cases[] = {{19, 0, true},  {20, 0, true},  {21, 0, true},   {18, 0, false},
                        {22, 0, false}, {0, -19, true}, {0, 21, true},   {-22, 0, false},
                        {14, 14, true}, {0, 0, false},  {13, 13, false}, {16, 16, false}};
  for (const auto& c : cases)
    EXPECT_EQ(px(image, std::uint32_t(50 + c.dx), std::uint32_t(50 + c.dy)), c.set ? kRed : kUntouched)
        << c.dx << "," << c.dy;
  // Every set pixel lies in the band, and the band is complete.
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) {
      const double d = std::hypot(double(x) - 50, double(y) - 50);
      EXPECT_EQ(px(image, x, y) == kRed, d >= 18.75 && d <= 21.25) << x << "," << y;
    }
}

TEST(ClickRing, ClipsAtTheCorner) {
  Image image(30, 30);
  draw_click_ring(image, 0, 0);
  EXPECT_EQ(px(image, 20, 0), kRed);
  EXPECT_EQ(px(image, 0, 20), kRed);
  EXPECT_EQ(px(image, 14, 14), kRed);
  Image tiny(1, 1);
  draw_click_ring(tiny, -100, -100);
  EXPECT_EQ(px(tiny, 0, 0), kUntouched);
}

TEST(DragArrow, HorizontalDragGeometry) {
  Image image(400, 100);
  draw_drag_arrow(image, 100, 50, 300, 50);
  // Shaft: red rows 48..52 (radius 2) over the box rows, white rows 46..47
  // and 53..54 (radius 4).
  for (std::uint32_t y = 44; y <= 56; ++y) {
    const Rgba expected = (y >= 48 && y <= 52) ? kRed : (y >= 46 && y <= 54) ? kWhitePx : kUntouched;
    EXPECT_EQ(px(image, 200, y), expected) << "y=" << y;
  }
  // The red head: tip (300, 50), base at x 286 with corners at y 43.7 and 56.3.
  EXPECT_EQ(px(image, 287, 55), kRed);  // centre (287.5, 55.5) just inside the base
  EXPECT_EQ(px(image, 287, 44), kRed);
  EXPECT_EQ(px(image, 285, 56), kWhitePx);  // behind the red base, inside the white head
  // The white head is 17 long: its base at x 283 with half width 7.65.
  EXPECT_EQ(px(image, 284, 56), kWhitePx);
  EXPECT_EQ(px(image, 284, 57), kUntouched);
  EXPECT_EQ(px(image, 282, 56), kUntouched);
  // Brush discs around the tip: red to x 302, white to x 304.
  EXPECT_EQ(px(image, 302, 50), kRed);
  EXPECT_EQ(px(image, 303, 50), kWhitePx);
  EXPECT_EQ(px(image, 305, 50), kUntouched);
}

TEST(DragArrow, BoxEnclosesBothPoints) {
  Image image(400, 200);
  draw_drag_arrow(image, 100, 50, 300, 150);
  for (auto [x, y] : {std::pair{250, 48}, {150, 152}, {98, 140}, {302, 60}})
    EXPECT_EQ(px(image, std::uint32_t(x), std::uint32_t(y)), kRed) << x << "," << y;
  EXPECT_EQ(px(image, 250, 47), kUntouched);
  EXPECT_EQ(px(image, 303, 60), kUntouched);
}

TEST(DragArrow, ShortDragsGetOnlyTheBox) {
  struct Case {
    int length;
    bool arrow;
  };
  for (const auto& c : {Case{5, false}, Case{7, false}, Case{8, true}}) {
    Image image(60, 40);
    draw_drag_arrow(image, 20, 20, 20 + c.length, 20);
    EXPECT_EQ(px(image, 20 + std::uint32_t(c.length) / 2, 20), c.arrow ? kRed : kUntouched) << c.length;
    if (!c.arrow) {
      EXPECT_EQ(px(image, 18, 18), kRed);
    }
  }
}

TEST(DragArrow, HeadLengthsFollowTheDragLength) {
  // A 10-pixel drag: red head 8, white 11; the red tip region begins at x 102.
  Image image(200, 100);
  draw_arrow_head(image, 100, 50, 110, 50, 8, 0x3C4CE7);
  EXPECT_EQ(px(image, 102, 50), kRed);
  EXPECT_EQ(px(image, 101, 50), kUntouched);
  EXPECT_EQ(px(image, 108, 50), kRed);
  EXPECT_EQ(px(image, 109, 50), kUntouched);  // the tip falls between pixel rows
}

TEST(DragArrow, EndOutsideThePictureIsClipped) {
  Image image(50, 50);
  draw_drag_arrow(image, 10, 10, 200, 10);
  EXPECT_EQ(px(image, 30, 10), kRed);
  EXPECT_EQ(px(image, 49, 10), kRed);  // shaft runs to the edge
  EXPECT_EQ(px(image, 30, 30), kUntouched);
}

TEST(ArrowHead, DegenerateInputsDrawNothing) {
  Image image(20, 20);
  draw_arrow_head(image, 5, 5, 5, 5, 10, 0xFFFFFF);
  draw_arrow_head(image, 0, 5, 10, 5, 0, 0xFFFFFF);
  EXPECT_EQ(image, Image(20, 20));
}

}  // namespace
}  // namespace sarvik::recorder
