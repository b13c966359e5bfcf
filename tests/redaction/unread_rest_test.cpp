#include "redaction/unread_rest.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sarvik::redaction {
namespace {

using recorder::OcrLine;

// A light page with a dark panel on its right half and a few dark "glyphs"
// on each line, so a box painted the wrong colour or left alone shows.
Image page() {
  Image image(200, 100);
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const bool panel = x >= 100;
      const bool ink = (y % 20 >= 8 && y % 20 < 14) && x % 4 == 0;
      const std::uint8_t v = panel ? (ink ? 240 : 40) : (ink ? 10 : 230);
      p[0] = v;
      p[1] = std::uint8_t(v + 5);
      p[2] = v;
      p[3] = 255;
    }
  return image;
}

TEST(LinesToCover, SureLinesOfThreeMarksOrMoreExceptThePiecesOfAnUnsureText) {
  struct Case {
    const char* what;
    std::vector<OcrLine> lines;
    std::vector<bool> cover;
  };
  const Case cases[] = {
      {"confidence", {{"Save all", 10, 10, 60, 10, 85}, {"Save all", 10, 30, 60, 10, 84.9f}}, {true, false}},
      {"marks",
       {{"Co", 10, 10, 20, 10, 99}, {" \t ", 10, 30, 60, 10, 99}, {"中", 10, 50, 10, 10, 99}},
       {false, false, true}},
      // "Co", a blank piece and "example.com" one after another on a row:
      // the sure piece goes with the others, a sure line further on or
      // lower down is covered.
      {"pieces",
       {{"Co", 10, 10, 12, 10, 95},
        {" ", 24, 10, 70, 10, 95},
        {"example.com", 96, 11, 70, 10, 86},
        {"Sent 2 Mar", 187, 10, 60, 10, 96},
        {"Review notes", 96, 22, 70, 10, 96}},
       {false, false, false, true, true}},
      // A line without a box, or a blank panel taken for a tall line, frees nothing.
      {"no box", {{"", 0, 0, 0, 0, 10}, {"Save", 0, 0, 30, 10, 99}}, {false, true}},
      {"tall", {{" ", 0, 0, 70, 600, 95}, {"Save", 72, 100, 30, 10, 99}}, {false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_to_cover(c.lines), c.cover) << c.what;
}

TEST(CoverSureLines, FillsEachSureLineWithTheColourAroundItAndLeavesTheRest) {
  const Image before = page();
  const OcrLine sure_light{"read", 10, 8, 60, 6, 96};
  const OcrLine sure_dark{"read", 120, 28, 60, 6, 85};
  const OcrLine unsure{"r3ad", 10, 48, 60, 6, 84.5f};
  // Past the corner of the picture, without a box, or not a number at all.
  const OcrLine edge{"edge", 190, 95, 40, 30, 99};
  const OcrLine empty{"", 0, 0, 0, 0, 100};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const OcrLine broken{"nan", nan, nan, nan, nan, 100};
  const OcrLine nan_corner{"nan corner", nan, nan, 30, 6, 100};
  const Image after = cover_sure_lines(before, {sure_light, sure_dark, unsure, edge, empty, broken, nan_corner});
  ASSERT_EQ(after.width, before.width);
  ASSERT_EQ(after.height, before.height);

  struct Covered {
    std::uint32_t left, top, right, bottom;
    std::uint8_t grey;
  };
  // Each sure box grown by 2 pixels, in the page's or the panel's colour.
  const Covered covered[] = {{8, 6, 72, 16, 230}, {118, 26, 182, 36, 40}, {188, 93, 200, 100, 40}};
  for (std::uint32_t y = 0; y < 100; ++y)
    for (std::uint32_t x = 0; x < 200; ++x) {
      const std::uint8_t* p = after.pixel(x, y);
      const Covered* in = nullptr;
      for (const auto& c : covered)
        if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) in = &c;
      if (in) {
        ASSERT_EQ(p[0], in->grey) << x << "," << y;
        ASSERT_EQ(p[1], in->grey + 5) << x << "," << y;
        ASSERT_EQ(p[3], 255) << x << "," << y;
      } else {
        ASSERT_TRUE(std::equal(p, p + 4, before.pixel(x, y))) << x << "," << y;
      }
    }
}

TEST(OfSeveralShades, AQuarterDarkOrMore) {
  struct Case {
    const char* what;
    std::uint32_t dark_columns;  // of 100, from the left, the rest light
    bool several;
  };
  const Case cases[] = {
      {"light page", 0, false},     {"light page with a dark side panel", 14, false},
      {"a quarter dark", 25, true}, {"window on a dark desktop", 99, true},
      {"dark page", 100, true},
  };
  for (const auto& c : cases) {
    Image picture(100, 40);
    for (std::uint32_t y = 0; y < 40; ++y)
      for (std::uint32_t x = 0; x < 100; ++x) {
        std::uint8_t* p = picture.pixel(x, y);
        p[0] = p[1] = p[2] = x < c.dark_columns ? 30 : 220;
        p[3] = 255;
      }
    EXPECT_EQ(of_several_shades(picture), c.several) << c.what;
  }
  EXPECT_FALSE(of_several_shades(Image()));
}

}  // namespace
}  // namespace sarvik::redaction
