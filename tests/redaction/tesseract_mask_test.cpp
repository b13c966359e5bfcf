// In-place masking through the real Tesseract backend, on a full-HD picture
// of known text.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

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

// Blurred lines of bold and regular text, 12 to 24 pixels high: the engine
// reads no three characters of them in a row, and each box is close to a
// flat fill of its own mean colour.
TEST(TesseractMasking, ABlurredLineLeavesNothingToRead) {
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  platform::Platform platform = platform::null_platform();
  platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  const Detector detector(RedactionConfig::defaults());
  // Mean absolute difference per channel (0 to 255) to the box's flat mean.
  constexpr double kFlatBound = 12;
  const std::vector<std::string> originals = {"alice.zhang@example.com", "13800138000"};

  for (const bool bold : {false, true})
    for (const int size : {12, 16, 20, 24}) {
      const std::string name = std::string(bold ? "bold " : "regular ") + std::to_string(size) + " px";
      auto picture = recorder::testing::render_text_lines(
          640, 200, {{originals[0], 40, 40, size, bold}, {originals[1], 40, 40 + 3 * size, size, bold}});
      std::vector<recorder::OcrLine> lines;
      for (const auto& l : picture.lines)
        lines.push_back({l.text, float(l.x), float(l.y), float(l.width), float(l.height)});
      Image masked = picture.image;
      ASSERT_EQ(mask_sensitive_ocr_lines(masked, lines, detector, false), 2u) << name;

      const auto path = dir.path() / "masked.png";
      ASSERT_TRUE(recorder::testing::write_png_file(path, masked));
      const auto read = recorder::ocr_image_lines(platform, path, std::nullopt, recorder::ResizeFilter::nearest, 2,
                                                  recorder::kVariantNone);
      ASSERT_TRUE(read.ok()) << read.error();
      std::string seen;
      for (const auto& line : *read) seen += normalize_ocr_text(line.text);
      for (const auto& original : originals)
        for (std::size_t i = 0; i + 3 <= original.size(); ++i)
          EXPECT_EQ(seen.find(original.substr(i, 3)), std::string::npos)
              << name << ": \"" << original.substr(i, 3) << "\" read in \"" << seen << "\"";

      for (const auto& line : lines) {
        const PixelRect box = grow_line_box(line);
        double mean[3] = {}, diff = 0;
        const double n = double(box.width) * box.height;
        for (int y = box.y; y < box.y + box.height; ++y)
          for (int x = box.x; x < box.x + box.width; ++x)
            for (int c = 0; c < 3; ++c) mean[c] += masked.pixel(std::uint32_t(x), std::uint32_t(y))[c] / n;
        for (int y = box.y; y < box.y + box.height; ++y)
          for (int x = box.x; x < box.x + box.width; ++x)
            for (int c = 0; c < 3; ++c)
              diff += std::abs(masked.pixel(std::uint32_t(x), std::uint32_t(y))[c] - mean[c]) / (3 * n);
        EXPECT_LT(diff, kFlatBound) << name << ", " << line.text;
      }
    }
}

}  // namespace
}  // namespace sarvik::redaction
