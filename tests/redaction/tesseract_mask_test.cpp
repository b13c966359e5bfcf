// In-place masking through the real Tesseract backend, on a full-HD picture
// of known text.

#include <gtest/gtest.h>

#include <chrono>

#include "core/image_codec.h"
#include "core/paths.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "recorder/pictures/screenshot.h"
#include "redaction/screenshot_mask.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::redaction {
namespace {

using namespace std::chrono_literals;
using recorder::testing::DrawnLine;

TEST(TesseractMasking, OnlyTheSensitiveLinesChange) {
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  platform::Platform platform = platform::null_platform();
  platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();

  const auto picture = recorder::testing::render_text_lines(1920, 1080,
                                                            {{"Phone 13812345678", 240, 200, 30},
                                                             {"Mail alice@example.com", 900, 520, 30},
                                                             {"Sarvik records every click", 240, 840, 30}});
  ASSERT_TRUE(paths::ensure_private_dir(sarvik::testing::screenshots_folder()).ok());
  const auto path = sarvik::testing::screenshots_folder() / "main_1_0.png";
  ASSERT_TRUE(recorder::testing::write_png_file(path, picture.image));

  // A loaded machine may take longer than the usual limit.
  const auto masked = redact_step_screenshot_file(platform, *sarvik::testing::temp_screenshot_store(), path,
                                                  Detector(RedactionConfig::defaults()), true, 120s);
  ASSERT_TRUE(masked.ok()) << masked.error();
  EXPECT_EQ(*masked, 2u);

  auto decoded = codec::decode_image(sarvik::testing::read_file(path));
  ASSERT_TRUE(decoded.ok());
  const auto& before = picture.image.rgba;
  const auto& after = decoded->rgba;
  ASSERT_EQ(after.size(), before.size());
  // Recognised boxes hug the ink; the grown box reaches 4 pixels past it,
  // and a few more where a box is off by a pixel or two.
  const auto near = [](const DrawnLine& l, std::int64_t x, std::int64_t y, std::int64_t slack) {
    return x >= l.x - slack && x < l.x + l.width + slack && y >= l.y - slack && y < l.y + l.height + slack;
  };
  std::size_t outside_changed = 0, ink_not_filled = 0;
  for (std::int64_t y = 0; y < 1080; ++y)
    for (std::int64_t x = 0; x < 1920; ++x) {
      const std::size_t i = std::size_t(y * 1920 + x) * 4;
      const bool filled = std::equal(kBlockColour, kBlockColour + 4, &after[i]);
      const bool changed = !std::equal(&before[i], &before[i] + 4, &after[i]);
      const bool sensitive = near(picture.lines[0], x, y, 10) || near(picture.lines[1], x, y, 10);
      if (changed && (!sensitive || !filled)) ++outside_changed;
      if ((near(picture.lines[0], x, y, 0) || near(picture.lines[1], x, y, 0)) && !filled) ++ink_not_filled;
    }
  EXPECT_EQ(outside_changed, 0u);
  EXPECT_EQ(ink_not_filled, 0u);
}

}  // namespace
}  // namespace sarvik::redaction
