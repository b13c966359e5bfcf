#include "ai/screenshot_prep.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "core/paths.h"
#include "support/temp_dir.h"

namespace sarvik::ai {
namespace {

using std::nullopt;
using Opt = std::optional<std::int32_t>;

// Red follows x and green follows y, so the place a crop came from can be
// read back from its pixels.
Image gradient(std::uint32_t w, std::uint32_t h) {
  Image p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.rgba.data() + (std::size_t(y) * w + x) * 4;
      px[0] = std::uint8_t(x % 256);
      px[1] = std::uint8_t(y % 256);
      px[2] = 40;
      px[3] = 255;
    }
  }
  return p;
}

Image solid(std::uint32_t w, std::uint32_t h, std::uint8_t value) {
  Image p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4, value)};
  return p;
}

std::string as_jpeg_base64(const Image& p) {
  return base64::encode(*codec::encode_jpeg(p.width, p.height, p.rgba.data(), 85));
}

Image decode_base64_image(const std::string& text) {
  auto bytes = base64::decode(text);
  EXPECT_TRUE(bytes.ok());
  auto image = codec::decode_image(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  EXPECT_TRUE(image.ok()) << image.error();
  return image.ok() ? *image : Image{};
}

TEST(PlanAiCrop, BoxesFromTheStoredCropBoxTheFallbackShareAndTheClamp) {
  struct Case {
    const char* name;
    std::uint32_t W, H;
    Opt x, y, cw, ch;
    const char* action;
    AiCropPlan plan;
    PictureRegion box;
  };
  const Case cases[] = {
      {"click", 1920, 1080, 600, 400, 120, 40, "click", AiCropPlan::region, {460, 260, 280, 280}},
      {"type widens to the left", 1920, 1080, 600, 400, 120, 40, "type", AiCropPlan::region, {420, 260, 320, 280}},
      {"drag lengthens by at least 100",
       1920,
       1080,
       600,
       400,
       120,
       40,
       "drag",
       AiCropPlan::region,
       {460, 210, 280, 380}},
      {"Type is not type", 1920, 1080, 600, 400, 120, 40, "Type", AiCropPlan::region, {460, 260, 280, 280}},
      {"drag of a tall box", 1920, 1080, 600, 600, 120, 400, "drag", AiCropPlan::region, {460, 256, 280, 688}},
      {"scaled to the picture, then raised to the box",
       200,
       100,
       50,
       50,
       100,
       30,
       "click",
       AiCropPlan::region,
       {0, 5, 100, 90}},
      {"no crop box: 40 % of the picture",
       1920,
       1080,
       100,
       100,
       nullopt,
       nullopt,
       "click",
       AiCropPlan::region,
       {0, 0, 768, 432}},
      {"zero crop width: 40 %", 1920, 1080, 960, 540, 0, 40, "click", AiCropPlan::region, {576, 324, 768, 432}},
      {"no position", 1920, 1080, nullopt, 400, 120, 40, "click", AiCropPlan::whole_image, {}},
      {"negative position without a box", 1920, 1080, -5, 400, nullopt, nullopt, "click", AiCropPlan::whole_image, {}},
      {"negative position with a box", 1920, 1080, 400, -5, 120, 40, "click", AiCropPlan::whole_image, {}},
      {"outside the picture", 1920, 1080, 3000, 400, 120, 40, "click", AiCropPlan::keep_input, {}},
      {"box larger than the picture", 200, 100, 100, 50, 500, 300, "click", AiCropPlan::region, {0, 0, 200, 100}},
      {"huge box does not overflow",
       1920,
       1080,
       10,
       10,
       INT32_MAX,
       INT32_MAX,
       "type",
       AiCropPlan::region,
       {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    const AiCrop got = plan_ai_crop(c.W, c.H, c.x, c.y, c.cw, c.ch, c.action);
    EXPECT_EQ(got.plan, c.plan) << c.name;
    if (c.plan == AiCropPlan::region) {
      EXPECT_EQ(got.box, c.box) << c.name << ": " << got.box.left << "," << got.box.top << " " << got.box.width << "x"
                                << got.box.height;
    }
  }
}

TEST(CropScreenshotForAi, CutsTheRegionOutOfThePictureAsJpeg) {
  const std::string input = as_jpeg_base64(gradient(200, 100));
  const Image out = decode_base64_image(crop_screenshot_for_ai(input, 50, 50, 100, 30, "click"));
  ASSERT_EQ(out.width, 100u);
  ASSERT_EQ(out.height, 90u);
  // The crop starts at (0, 5): its pixel (80, 60) is the picture's (80, 65).
  const std::uint8_t* px = out.rgba.data() + (60 * 100 + 80) * 4;
  EXPECT_NEAR(px[0], 80, 6);
  EXPECT_NEAR(px[1], 65, 6);
}

TEST(CropScreenshotForAi, UsesTheWholePictureWhenThereIsNoPositionOrTheRegionIsBlank) {
  // White with a dark corner far from the click: the region is blank, the
  // picture is not.
  Image picture = solid(640, 480, 250);
  for (std::uint32_t y = 400; y < 480; ++y)
    for (std::uint32_t x = 560; x < 640; ++x) std::fill_n(picture.rgba.data() + (y * 640 + x) * 4, 3, 0);
  const std::string input = as_jpeg_base64(picture);
  for (const auto& [x, y] : {std::pair<Opt, Opt>{100, 100}, {nullopt, 100}, {-1, 100}}) {
    const std::string got = crop_screenshot_for_ai(input, x, y, nullopt, nullopt, "click");
    const Image out = decode_base64_image(got);
    EXPECT_EQ(out.width, 640u);
    EXPECT_EQ(out.height, 480u);
  }
}

TEST(CropScreenshotForAi, ReturnsTheInputUnchangedWhenItCannotDoBetter) {
  const std::string picture = as_jpeg_base64(gradient(320, 200));
  struct Case {
    std::string input;
    Opt x;
    const char* action;
  };
  const Case cases[] = {
      {"not base64 at all", 10, "nav"},
      {picture, 10, "scroll"},
      {picture, 10, "screenshot"},
      {"not base64 at all", 10, "click"},
      {base64::encode(std::string("plain text, not a picture")), 10, "click"},
      {picture, 3000, "click"},  // the box falls outside the picture
  };
  for (const Case& c : cases)
    EXPECT_EQ(crop_screenshot_for_ai(c.input, c.x, 10, 40, 40, c.action), c.input) << c.action;
  EXPECT_EQ(crop_screenshot_for_ai("", 10, 10, 40, 40, "click"), "");
  // Only the exact lower-case action types skip the crop.
  EXPECT_NE(crop_screenshot_for_ai(picture, 10, 10, 40, 40, "Nav"), picture);
}

TEST(IsBlankImage, SpreadOfAtMost24PerChannelOnTheSampledGrid) {
  EXPECT_TRUE(is_blank_image(solid(1, 1, 7)));
  EXPECT_FALSE(is_blank_image(Image{0, 10, {}}));
  Image p = solid(100, 100, 100);
  p.rgba[(50 * 100 + 50) * 4 + 2] = 124;  // blue spread 24
  p.rgba[(10 * 100 + 10) * 4 + 3] = 0;    // alpha plays no part
  EXPECT_TRUE(is_blank_image(p));
  p.rgba[(50 * 100 + 51) * 4 + 1] = 75;  // green spread 25
  EXPECT_FALSE(is_blank_image(p));
  // 1920 x 1080 is sampled every 10th pixel: an off-grid speck is not seen.
  Image screen = solid(1920, 1080, 200);
  screen.rgba[(15 * 1920 + 15) * 4] = 0;
  EXPECT_TRUE(is_blank_image(screen));
  screen.rgba[(20 * 1920 + 30) * 4] = 0;
  EXPECT_FALSE(is_blank_image(screen));
}

TEST(IsVisionModel, EndingRuleAndMarkers) {
  struct Case {
    const char* model;
    bool want;
  };
  const Case cases[] = {
      {"GPT-4o-mini", true},
      {"qwen3.5-plus", true},
      {"Qwen3.6-Flash", true},
      {"qwen3.5-max", true},
      {"qwen3.5-turbo", false},
      {"qwen3.5-vl-turbo", true},
      {"deepseek-vl2", true},
      {"glm-4.6v-flash", true},
      {"claude-3-5-sonnet", true},
      {"gemini-2.0", true},
      {"deepseek-chat", false},
      {"glm-4-plus", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_vision_model(c.model), c.want) << c.model;
}

TEST(ProviderSupportsAsr, ByIdOrByTheZhipuHost) {
  EXPECT_TRUE(provider_supports_asr("zhipu", "https://example.com/v1"));
  EXPECT_TRUE(provider_supports_asr("sarvik-free", ""));
  EXPECT_TRUE(provider_supports_asr("custom-1", "https://open.bigmodel.cn/api/paas/v4"));
  EXPECT_FALSE(provider_supports_asr("ZHIPU", "https://example.com/v1"));
  EXPECT_FALSE(provider_supports_asr("custom-1", "https://OPEN.BIGMODEL.CN/api"));
}

TEST(ReadFileBase64, WholeFileInsideTheDataFolderOrEmpty) {
  testing::TempDir root;
  testing::ScopedEnv data_home("XDG_DATA_HOME", (root / "data").string());
  const auto dir = paths::app_data_dir() / "tmp";
  std::filesystem::create_directories(dir);
  const std::string bytes("\x00\xFF\x10 binary", 10);
  std::ofstream(dir / "a.bin", std::ios::binary) << bytes;
  std::ofstream(dir / "empty.bin");
  std::ofstream(root / "outside.bin", std::ios::binary) << bytes;
  EXPECT_EQ(read_file_base64((dir / "a.bin").string()), base64::encode(bytes));
  for (const auto& unread : {dir / "empty.bin", dir / "missing.bin", dir, root / "outside.bin",
                             dir / ".." / ".." / ".." / "outside.bin", std::filesystem::path()})
    EXPECT_EQ(read_file_base64(unread.string()), "") << unread;
}

}  // namespace
}  // namespace sarvik::ai
