#include "export/text_draw.h"

#include <gtest/gtest.h>

#include "export/pictures.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

using testing::write_bytes;

constexpr const char* kNoto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(ExportFont, TheFirstCandidateThatParsesWithItsFaceWins) {
  sarvik::testing::TempDir dir;
  write_bytes(dir / "tiny.ttf", "abcd");  // 4 bytes: too short to try
  write_bytes(dir / "text.ttf", "this is no font at all");
  struct Case {
    const char* name;
    std::vector<FontCandidate> candidates;
    std::optional<long> face;  // none: no font
  };
  const Case cases[] = {
      {"defaults", default_font_candidates(), 2},  // the Simplified Chinese face of the collection
      {"unusable files first",
       {{dir / "missing.ttf", ""}, {dir / "tiny.ttf", ""}, {dir / "text.ttf", ""}, {kDejaVu, ""}},
       0},
      {"family not in the collection", {{kNoto, "No Such Family"}}, std::nullopt},
      {"nothing there", {{dir / "missing.ttf", ""}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto font = find_cjk_font(c.candidates);
    ASSERT_EQ(font.has_value(), c.face.has_value()) << c.name;
    if (font) {
      EXPECT_EQ(font->face_index, *c.face) << c.name;
    }
  }
}

class Text : public ::testing::Test {
 protected:
  Text() : face_(FontFace::open(find_cjk_font({{kNoto, "Noto Sans CJK SC"}}).value()).value()) {}
  FontFace face_;
};

TEST_F(Text, MeasuresNothingForEmptyTextAndNoHeightForSpaces) {
  EXPECT_EQ(measure_text({32, 32}, face_, ""), std::pair(0u, 0u));
  const auto [w, h] = measure_text({32, 32}, face_, "   ");
  EXPECT_GT(w, 0u);  // spaces advance the pen
  EXPECT_EQ(h, 0u);
  const auto [cw, ch] = measure_text({32, 32}, face_, "拖拽");
  const auto [dw, dh] = measure_text({64, 64}, face_, "拖拽");
  EXPECT_GT(ch, 15u);
  EXPECT_LE(ch, 32u);
  EXPECT_NEAR(double(dw), 2.0 * cw, 2.0);
  EXPECT_NEAR(double(dh), 2.0 * ch, 2.0);
}

TEST_F(Text, TextOffThePictureIsClippedNotWrapped) {
  // A full block glyph reaching past the left and top edges: with a flat
  // pixel index its left part would show at the end of the rows above.
  Image picture{30, 40, std::vector<std::uint8_t>(30 * 40 * 4, 255)};
  draw_text_on_image(picture, {0, 0, 0, 255}, -8, -6, {32, 32}, face_, "█");
  auto at = [&](std::uint32_t x, std::uint32_t y) { return picture.rgba[(std::size_t(y) * 30 + x) * 4]; };
  EXPECT_EQ(at(0, 5), 0);  // inked up to the left edge
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 22; x < 30; ++x) ASSERT_EQ(at(x, y), 255) << x << "," << y;
}

TEST(TextBlend, CoverageMixesEveryChannelAndCutsTheFraction) {
  struct Case {
    std::uint8_t old_value, colour, coverage;
    std::uint8_t want;
  };
  const Case cases[] = {
      {10, 0, 128, 4},       // 4.98 is cut, not rounded
      {3, 0, 100, 1},        // 1.82
      {100, 200, 77, 130},   // 130.2
      {0, 255, 255, 255},    // full coverage takes the colour
      {200, 100, 0, 200},    // none keeps the pixel
      {255, 255, 123, 255},  // the colour it has already: the float sum, 254.99998, must not cut it to 254
  };
  for (const Case& c : cases) {
    std::uint8_t px[4] = {c.old_value, c.old_value, c.old_value, c.old_value};
    blend_coverage(px, {c.colour, c.colour, c.colour, c.colour}, float(c.coverage) / 255.0f);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px[i], c.want) << int(c.old_value) << " " << int(c.coverage) << " ch" << i;
  }
}

}  // namespace
}  // namespace sarvik::exporting
