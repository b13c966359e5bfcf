#include "export/step_picture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "export/pictures.h"

namespace sarvik::exporting {
namespace {

using std::nullopt;
using testing::busy_pixels;
using testing::jpeg_of;

// Mean absolute difference of red, green and blue over two same-sized pictures.
double mean_difference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.rgba.size(); ++i)
    if (i % 4 != 3) sum += std::abs(int(a.rgba[i]) - int(b.rgba[i]));
  return sum / (double(a.width) * a.height * 3);
}

struct Case {
  const char* name;
  std::optional<std::int32_t> x, y, crop_w, crop_h;
  const char* action;
  std::optional<PictureRegion> box;  // none: the input comes back unchanged
};

TEST(RenderStepImage, CropsAroundTheActionOrKeepsTheScreenshot) {
  const std::string screen = jpeg_of(busy_pixels(1920, 1080));
  const Image decoded_screen = codec::decode_image(screen).value();
  const Case cases[] = {
      {"element box, left edge clamped", 100, 50, 200, 40, "click", PictureRegion{0, 22, 216, 56}},
      {"typing widens to the left", 100, 50, 200, 40, "type", PictureRegion{0, 22, 283, 56}},
      {"typing away from the edge", 1000, 500, 200, 40, "type", PictureRegion{825, 472, 283, 56}},
      {"a drag is taller", 100, 50, 200, 40, "drag", PictureRegion{0, 0, 216, 156}},
      {"no element size: 40 % box", 960, 540, nullopt, nullopt, "click", PictureRegion{576, 324, 768, 432}},
      {"zero width counts as none", 960, 540, 0, 40, "click", PictureRegion{576, 324, 768, 432}},
      {"negative height counts as none", 960, 540, 200, -1, "click", PictureRegion{576, 324, 768, 432}},
      {"negative point with a box is clamped in", -50, -50, 20, 20, "click", PictureRegion{0, 0, 36, 36}},
      {"element larger than the screen", 960, 540, 4000, 3000, "click", PictureRegion{0, 0, 1920, 1080}},
      {"near the right and bottom edges", 1915, 1075, 100, 100, "click", PictureRegion{1804, 964, 116, 116}},
      {"largest stored width", 100, 50, INT32_MAX, 40, "click", PictureRegion{0, 22, 1920, 56}},
      {"largest stored width while typing", 100, 50, INT32_MAX, INT32_MAX, "type", PictureRegion{0, 0, 1920, 1080}},
      {"capital Type gets the generic box", 100, 50, 200, 40, "Type", PictureRegion{0, 22, 216, 56}},
      {"no element size and a negative x", -5, 540, nullopt, nullopt, "click", nullopt},
      {"no x", nullopt, 50, 200, 40, "click", nullopt},
      {"no y", 100, nullopt, 200, 40, "click", nullopt},
      {"nav", 100, 50, 200, 40, "nav", nullopt},
      {"scroll", 100, 50, 200, 40, "scroll", nullopt},
      {"screenshot", 100, 50, 200, 40, "screenshot", nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(step_crop_box(1920, 1080, c.x, c.y, c.crop_w, c.crop_h, c.action), c.box);
    const StepPicture picture = render_step_image(screen, c.x, c.y, c.crop_w, c.crop_h, c.action);
    ASSERT_TRUE(picture.size.has_value());
    if (!c.box) {
      EXPECT_TRUE(picture.bytes == screen);
      EXPECT_EQ(*picture.size, std::pair(1920u, 1080u));
      continue;
    }
    // A new JPEG of the box, also when the box is the whole picture.
    EXPECT_FALSE(picture.bytes == screen);
    const auto decoded = codec::decode_image(picture.bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(std::pair(decoded->width, decoded->height), *picture.size);
    EXPECT_EQ(std::int64_t(decoded->width), c.box->width);
    EXPECT_EQ(std::int64_t(decoded->height), c.box->height);
    // The checker places the region: against the screen's own pixels a box
    // one pixel off differs by 20 levels and more on average, JPEG noise by 15
    // at most.
    const Image expected = codec::crop_pixels(decoded_screen, std::uint32_t(c.box->left), std::uint32_t(c.box->top),
                                              std::uint32_t(c.box->width), std::uint32_t(c.box->height));
    EXPECT_LT(mean_difference(*decoded, expected), 17.0);
  }
}

TEST(RenderStepImage, ABlankRegionOrNoPictureKeepsTheInput) {
  // Flat but for a spread of 24 in green on the left half, or 25.
  const auto spread = [](std::uint8_t green_step) {
    Image p{200, 100, std::vector<std::uint8_t>(200 * 100 * 4, 100)};
    for (std::uint32_t i = 0; i < 200 * 100; ++i) {
      if (i % 200 < 100) p.rgba[i * 4 + 1] = std::uint8_t(100 + green_step);
      p.rgba[i * 4 + 3] = 255;
    }
    return codec::encode_jpeg(p.width, p.height, p.rgba.data(), 100).value();
  };
  const std::string almost_flat = spread(20);
  const StepPicture kept = render_step_image(almost_flat, 100, 50, 60, 20, "click");
  EXPECT_TRUE(kept.bytes == almost_flat);
  EXPECT_EQ(kept.size, std::pair(200u, 100u));

  const StepPicture cut = render_step_image(spread(60), 100, 50, 60, 20, "click");
  EXPECT_EQ(cut.size, std::pair(76u, 36u));

  const StepPicture junk = render_step_image("not a picture", 1, 1, 1, 1, "click");
  EXPECT_EQ(junk.bytes, "not a picture");
  EXPECT_FALSE(junk.size.has_value());
}

}  // namespace
}  // namespace sarvik::exporting
