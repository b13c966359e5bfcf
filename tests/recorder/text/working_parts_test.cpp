// Pictures larger than the working size, recognised part by part.

#include "recorder/text/working_parts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "recorder/image_helpers.h"
#include "recorder/text/text_recognition.h"

namespace sarvik::recorder {
namespace {

TEST(WorkingParts, CoverTheRegionInPartsOfTheWorkingSizeThatOverlap) {
  struct Case {
    OcrCrop region;
    std::uint32_t scale;
    std::size_t parts;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 2, 1},    {{0, 0, 3840, 2160}, 2, 1},   {{100, 50, 7680, 2160}, 2, 3},
      {{0, 0, 10000, 10000}, 2, 25}, {{0, 0, 10000, 10000}, 1, 4}, {{0, 0, 16384, 600}, 2, 2},
      {{0, 0, 300, 200}, 40, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.region.width) + "x" + std::to_string(c.region.height) + " x" +
                 std::to_string(c.scale));
    const auto parts = working_parts(c.region, c.scale);
    ASSERT_EQ(parts.size(), c.parts);
    if (parts.size() == 1) {
      EXPECT_EQ(parts[0].x, c.region.x);
      EXPECT_EQ(parts[0].width, c.region.width);
      EXPECT_EQ(parts[0].height, c.region.height);
      continue;
    }
    // Every part within the working size and the region, every pixel of the
    // region in a part, and neighbours sharing at least the overlap (or
    // half a part, when parts are small).
    std::vector<std::uint32_t> column_starts, row_starts;
    for (const auto& part : parts) {
      EXPECT_LE(std::uint64_t(part.width) * part.height * c.scale * c.scale, kWorkingPixels);
      EXPECT_GE(part.x, c.region.x);
      EXPECT_GE(part.y, c.region.y);
      EXPECT_LE(part.x + part.width, c.region.x + c.region.width);
      EXPECT_LE(part.y + part.height, c.region.y + c.region.height);
      column_starts.push_back(part.x);
      row_starts.push_back(part.y);
    }
    for (auto* starts : {&column_starts, &row_starts}) {
      std::sort(starts->begin(), starts->end());
      starts->erase(std::unique(starts->begin(), starts->end()), starts->end());
    }
    const auto check_axis = [](const std::vector<std::uint32_t>& starts, std::uint32_t from, std::uint32_t length,
                               std::uint32_t part) {
      EXPECT_EQ(starts.front(), from);
      EXPECT_EQ(starts.back() + part, from + length);
      for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i - 1] + part - starts[i], std::min(kWorkingOverlap, part / 2));
    };
    check_axis(column_starts, c.region.x, c.region.width, parts[0].width);
    check_axis(row_starts, c.region.y, c.region.height, parts[0].height);
  }
}

// Notes the size of each picture it is shown and answers one line at the
// picture's top left corner, 10 by 4 pixels of the picture before it was
// enlarged twice.
class SizeNotingEngine : public platform::OcrEngine {
 public:
  Result<std::vector<platform::OcrTextLine>> recognize(const Image& image, const platform::OcrCancelCheck&) override {
    std::lock_guard<std::mutex> held(mutex_);
    sizes.emplace_back(image.width, image.height);
    return std::vector<platform::OcrTextLine>{{"w", {{"w", {0, 0, 20, 8}}}}};
  }
  std::mutex mutex_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
};

class SizeNotingOcr : public platform::Ocr {
 public:
  std::shared_ptr<SizeNotingEngine> engine = std::make_shared<SizeNotingEngine>();
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override {
    return std::shared_ptr<platform::OcrEngine>(engine);
  }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view) override {
    return std::shared_ptr<platform::OcrEngine>(engine);
  }
};

// A large picture reaches the engine only in parts of the working size, the
// lines come back where they stand on the whole picture, and parts of one
// colour are passed over.
TEST(WorkingParts, ALargePictureIsRecognisedPartByPart) {
  auto ocr = std::make_shared<SizeNotingOcr>();
  platform::Platform platform = platform::null_platform();
  platform.ocr = ocr;
  // Marks on the left; the part that starts right of x = 5000 is blank.
  auto picture = std::make_shared<Image>(10000, 2000);
  for (std::uint32_t x = 0; x < 5000; x += 100) testing::set_px(*picture, x, 1000, {255, 255, 255, 255});
  const auto lines = ocr_picture_on_threads(platform, picture, {}, kOcrTimeout);
  ASSERT_TRUE(lines.ok()) << lines.error();

  const auto parts = working_parts({0, 0, 10000, 2000}, 2);
  std::vector<OcrLine> expected;
  for (const auto& part : parts)
    if (part.x < 5000) expected.push_back({"w", float(part.x), float(part.y), 10, 4});
  ASSERT_GT(parts.size(), expected.size());
  EXPECT_EQ(*lines, expected);
  EXPECT_EQ(ocr->engine->sizes.size(), expected.size());
  for (const auto& [w, h] : ocr->engine->sizes) EXPECT_LE(std::uint64_t(w) * h, kWorkingPixels);
}

}  // namespace
}  // namespace sarvik::recorder
