#include "redaction/screenshot_mask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "core/base64.h"
#include "core/image_codec.h"
#include "core/paths.h"
#include "core/png.h"
#include "recorder/pictures/screenshot.h"
#include "redaction/blur_reference.h"
#include "redaction/unread_rest.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::redaction {
namespace {

namespace fs = std::filesystem;
using platform::OcrCancelCheck;
using platform::OcrTextLine;
using platform::OcrWordBox;
using platform::RectF;
using recorder::OcrLine;
using testing::reference_blur;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Colourful noise, the same on every run; no two neighbours alike, so any
// blur or paint shows.
Image noise(std::uint32_t w, std::uint32_t h) {
  Image image(w, h);
  std::uint32_t state = 12345;
  for (auto& byte : image.rgba) {
    state = state * 1103515245u + 12345u;
    byte = std::uint8_t(state >> 16);
  }
  return image;
}

// Opaque and never grey, so a grey pre-processing can be told apart.
Image colour_picture(std::uint32_t w, std::uint32_t h) {
  Image image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = std::uint8_t(x * 7);
      p[1] = std::uint8_t(p[0] + 1 + y % 200);
      p[2] = 90;
      p[3] = 255;
    }
  return image;
}

bool is_block(const Image& image, std::uint32_t x, std::uint32_t y) {
  return std::equal(kBlockColour, kBlockColour + 4, image.pixel(x, y));
}

struct Rect {
  std::uint32_t left, top, right, bottom;
  bool contains(std::uint32_t x, std::uint32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Every pixel inside one of `rects` passes `inside`; every other is as in `before`.
::testing::AssertionResult changed_only_inside(const Image& before, const Image& after, const std::vector<Rect>& rects,
                                               const std::function<bool(std::uint32_t, std::uint32_t)>& inside) {
  for (std::uint32_t y = 0; y < after.height; ++y)
    for (std::uint32_t x = 0; x < after.width; ++x) {
      const bool in = std::any_of(rects.begin(), rects.end(), [&](const Rect& r) { return r.contains(x, y); });
      if (in && !inside(x, y)) return ::testing::AssertionFailure() << "pixel " << x << "," << y << " inside";
      if (!in && !std::equal(before.pixel(x, y), before.pixel(x, y) + 4, after.pixel(x, y)))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y << " outside changed";
    }
  return ::testing::AssertionSuccess();
}

TEST(GrowLineBox, GrowsFourPixelsAndSaturates) {
  struct Case {
    OcrLine line;
    PixelRect box;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {{"", 10.5f, 20.25f, 30.1f, 12}, {6, 16, 39, 20}},
      // At the edge the corner stops at 0 and the size stays.
      {{"", 2, 1, 50, 10}, {0, 0, 58, 18}},
      {{"", nan, 1e12f, inf, -inf}, {0, kMax, kMax, kMin}},
  };
  for (const auto& c : cases) EXPECT_EQ(grow_line_box(c.line), c.box) << c.line.x << "," << c.line.y;
}

TEST(MaskRegions, ClipToThePictureWithoutWrapping) {
  struct Case {
    PixelRect box;
    std::optional<Rect> painted;
  };
  const Case cases[] = {
      {{3, 2, 1, 1}, Rect{3, 2, 4, 3}},       {{-5, -5, 7, 7}, Rect{0, 0, 2, 2}},
      {{6, 4, 10, 10}, Rect{6, 4, 8, 6}},     {{2, 2, kMax, kMax}, Rect{2, 2, 8, 6}},
      {{kMax - 1, 0, kMax, 6}, std::nullopt}, {{kMin, kMin, kMax, kMax}, std::nullopt},
      {{3, 3, 0, 5}, std::nullopt},           {{3, 3, -2, 5}, std::nullopt},
  };
  const Image before = noise(8, 6);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.box.x << "," << c.box.y << " " << c.box.width << "x" << c.box.height);
    Image filled = before;
    fill_region_solid(filled, c.box);
    const std::vector<Rect> rects = c.painted ? std::vector<Rect>{*c.painted} : std::vector<Rect>{};
    EXPECT_TRUE(changed_only_inside(before, filled, rects, [&](auto x, auto y) { return is_block(filled, x, y); }));

    Image blurred = before, expected = before;
    blur_region(blurred, c.box);
    reference_blur(expected, c.box);
    EXPECT_EQ(blurred, expected);
    EXPECT_TRUE(changed_only_inside(before, blurred, rects, [](auto, auto) { return true; }));
  }
  // A single pixel is painted, never blurred.
  Image one = before;
  blur_region(one, {3, 2, 1, 1});
  blur_region(one, {0, 0, 8, 1});
  blur_region(one, {0, 0, 1, 6});
  EXPECT_EQ(one, before);
}

TEST(BlurRegion, EqualsThePlainBlurByteForByte) {
  const Image before = noise(37, 29);
  const PixelRect boxes[] = {{0, 0, 37, 29}, {3, 5, 17, 11},     {-3, -3, 9, 7}, {1, 1, 2, 2},
                             {0, 0, 2, 29},  {30, 20, 100, 100}, {4, 0, 3, 29}};
  for (const auto& box : boxes) {
    Image blurred = before, expected = before;
    blur_region(blurred, box);
    reference_blur(expected, box);
    EXPECT_EQ(blurred, expected) << box.x << "," << box.y << " " << box.width << "x" << box.height;
    EXPECT_NE(blurred, before);
  }
  // Large enough to be blurred in bands on several threads; the bands meet
  // where the box's rows are cut.
  const Image large = noise(420, 700);
  for (const PixelRect& box : {PixelRect{0, 0, 420, 700}, PixelRect{13, 7, 400, 690}}) {
    Image blurred = large, expected = large;
    blur_region(blurred, box);
    reference_blur(expected, box);
    EXPECT_TRUE(blurred == expected) << box.x << "," << box.y << " " << box.width << "x" << box.height;
  }
}

TEST(MaskSensitiveOcrLines, CoversTheWholeGrownBoxOfEachSensitiveLine) {
  const std::vector<OcrLine> lines = {
      {"手机 138 1234 5678", 20, 10, 80, 12},
      {"普通文字", 20, 40, 50, 12},
      {"   ", 20, 60, 50, 12},
      {"alice＠example.com。", 2, 80, 60, 10},
  };
  const Detector detector(RedactionConfig::defaults());
  const Image before = noise(200, 100);
  const std::vector<Rect> boxes = {{16, 6, 104, 26}, {0, 76, 68, 94}};

  Image filled = before;
  EXPECT_EQ(mask_sensitive_ocr_lines(filled, lines, detector, true), 2u);
  EXPECT_TRUE(changed_only_inside(before, filled, boxes, [&](auto x, auto y) { return is_block(filled, x, y); }));

  Image blurred = before, expected = before;
  EXPECT_EQ(mask_sensitive_ocr_lines(blurred, lines, detector, false), 2u);
  blur_text_line(expected, {16, 6, 88, 20});
  blur_text_line(expected, {0, 76, 68, 18});
  EXPECT_EQ(blurred, expected);
}

// A small screen font's full stops read as commas: the address still counts,
// and commas elsewhere do not make a finding.
TEST(MaskSensitiveOcrLines, AnAddressWhoseDotsReadAsCommasCounts) {
  const Detector detector(RedactionConfig::defaults());
  const std::pair<const char*, std::uint32_t> rows[] = {
      {"Contact alice,zhang@example,com for access", 1},
      {"bob@mail,example,org", 1},
      {"a, b@c, d", 0},
      {"Items 1,2,3 and 4,5", 0},
  };
  for (const auto& [text, expected] : rows) {
    Image picture = noise(200, 40);
    EXPECT_EQ(mask_sensitive_ocr_lines(picture, {{text, 10, 10, 150, 12}}, detector, true), expected) << text;
  }
}

// Answers the scripted lines, one list per recognition in order (none once
// the script runs out), and notes what it was shown.
class ScriptedEngine : public platform::OcrEngine {
 public:
  struct Seen {
    std::uint32_t width = 0, height = 0;
    bool grey = false;
    bool uneven = false;  // thresholded part by part
    bool operator==(const Seen&) const = default;
  };

  void script(std::vector<std::vector<OcrTextLine>> answers) {
    std::lock_guard<std::mutex> held(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> held(mutex_);
    return seen_;
  }
  // The pictures as the engine got them, in order.
  std::vector<Image> pictures() {
    std::lock_guard<std::mutex> held(mutex_);
    return pictures_;
  }

  Result<std::vector<OcrTextLine>> recognize(const Image& image, const OcrCancelCheck&) override {
    return answer(image, false);
  }
  Result<std::vector<OcrTextLine>> recognize_uneven(const Image& image, const OcrCancelCheck&) override {
    return answer(image, true);
  }

 private:
  Result<std::vector<OcrTextLine>> answer(const Image& image, bool uneven) {
    bool grey = true;
    for (std::size_t i = 0; grey && i + 3 < image.rgba.size(); i += 4)
      grey = image.rgba[i] == image.rgba[i + 1] && image.rgba[i] == image.rgba[i + 2];
    std::lock_guard<std::mutex> held(mutex_);
    seen_.push_back({image.width, image.height, grey, uneven});
    pictures_.push_back(image);
    if (answers_.empty()) return std::vector<OcrTextLine>{};
    auto lines = std::move(answers_.front());
    answers_.pop_front();
    return lines;
  }

  std::mutex mutex_;
  std::deque<std::vector<OcrTextLine>> answers_;
  std::vector<Seen> seen_;
  std::vector<Image> pictures_;
};

class ScriptedOcr : public platform::Ocr {
 public:
  std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override {
    return std::shared_ptr<platform::OcrEngine>(engine);
  }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view) override {
    return std::shared_ptr<platform::OcrEngine>(engine);
  }
};

// A line as the engine reports it for a picture enlarged twice; `x`, `y`, `w`
// and `h` are in pixels of the picture.
OcrTextLine line(const std::string& text, double x, double y, double w, double h) {
  return {text, {OcrWordBox{text, RectF{2 * x, 2 * y, 2 * w, 2 * h}}}};
}

const OcrTextLine kPlain = line("Sarvik records every click", 40, 40, 200, 12);
const OcrTextLine kPhone = line("手机 13812345678", 100, 60, 120, 12);
const OcrTextLine kEmail = line("alice@example.com", 100, 200, 120, 12);

class ScreenshotMasking : public ::testing::Test {
 protected:
  using Seen = ScriptedEngine::Seen;

  ScreenshotMasking() : data_env_("XDG_DATA_HOME", dir_.path().string()) {
    platform_.ocr = ocr_;
    EXPECT_TRUE(paths::ensure_private_dir(sarvik::testing::screenshots_folder()).ok());
  }

  // A picture file; PNG or JPEG by the name's extension.
  static fs::path write_picture(const fs::path& path, const Image& image) {
    auto bytes = path.extension() == ".png" ? png::encode_rgba(image.width, image.height, image.rgba.data())
                                            : codec::encode_jpeg(image.width, image.height, image.rgba.data(), 90);
    EXPECT_TRUE(bytes.ok());
    std::ofstream(path, std::ios::binary) << *bytes;
    return path;
  }
  fs::path screenshot(std::uint32_t w, std::uint32_t h, const std::string& name = "main_1_0.png") {
    return write_picture(sarvik::testing::screenshots_folder() / name, colour_picture(w, h));
  }

  static Image read_picture(const fs::path& path) {
    auto decoded = codec::decode_image(sarvik::testing::read_file(path));
    EXPECT_TRUE(decoded.ok()) << path;
    Image image;
    if (!decoded) return image;
    image.width = decoded->width;
    image.height = decoded->height;
    image.rgba = std::move(decoded->rgba);
    return image;
  }

  static std::vector<std::string> contents_of(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(sarvik::testing::read_file(entry.path()));
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::size_t count_files(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  Result<std::uint32_t> mask_in_place(const fs::path& path) {
    return redact_step_screenshot_file(platform_, *store_, path, detector_, true);
  }

  std::vector<Seen> seen() { return ocr_->engine->seen(); }

  sarvik::testing::TempDir dir_;
  sarvik::testing::ScopedEnv data_env_;
  std::shared_ptr<ScriptedOcr> ocr_ = std::make_shared<ScriptedOcr>();
  platform::Platform platform_ = platform::null_platform();
  Detector detector_{RedactionConfig::defaults()};
  std::shared_ptr<db::ScreenshotStore> store_ = sarvik::testing::temp_screenshot_store();
};

TEST_F(ScreenshotMasking, NothingRecognisedMeansNoSecondLook) {
  const auto path = screenshot(1920, 1080);
  const std::string original = sarvik::testing::read_file(path);
  ASSERT_EQ(mask_in_place(path).value(), 0u);
  EXPECT_EQ(seen(), (std::vector<Seen>{{3840, 2160, false}}));
  EXPECT_EQ(sarvik::testing::read_file(path), original);
  EXPECT_EQ(count_files(redaction_backup_dir()), 0u);
}

TEST_F(ScreenshotMasking, TheSecondLookSeesInGreyOnlyWhatTheFirstDidNotReadSurely) {
  // A sure line and one the engine was unsure of, on a picture without a finding.
  OcrTextLine unsure = line("Sarvik 1s ready", 300, 200, 150, 12);
  unsure.words[0].confidence = 40;
  for (const std::uint32_t width : {640u, 1920u}) {
    ocr_ = std::make_shared<ScriptedOcr>();
    platform_.ocr = ocr_;
    const auto path = screenshot(width, 480);
    const std::string original = sarvik::testing::read_file(path);
    ocr_->engine->script({{kPlain, unsure}, {kPlain}});
    EXPECT_EQ(mask_in_place(path).value(), 0u);
    const bool uneven = of_several_shades(colour_picture(width, 480));
    EXPECT_EQ(seen(), (std::vector<Seen>{{2 * width, 960, false, false}, {2 * width, 960, true, uneven}})) << width;
    EXPECT_EQ(sarvik::testing::read_file(path), original);

    // In the second picture (twice the size) the sure line's box, grown by
    // 2 pixels, is one flat colour; the unsure line is still there.
    const Image second = ocr_->engine->pictures().at(1);
    const auto distinct = [&](std::uint32_t left, std::uint32_t top, std::uint32_t right, std::uint32_t bottom) {
      std::vector<std::uint8_t> values;
      for (std::uint32_t y = 2 * top; y < 2 * bottom; ++y)
        for (std::uint32_t x = 2 * left; x < 2 * right; ++x) values.push_back(second.pixel(x, y)[0]);
      std::sort(values.begin(), values.end());
      return std::unique(values.begin(), values.end()) - values.begin();
    };
    EXPECT_EQ(distinct(38, 38, 242, 54), 1) << width;
    EXPECT_GT(distinct(300, 200, 450, 212), 10) << width;
    EXPECT_GT(distinct(0, 300, width, 480), 10) << width;
  }
}

TEST_F(ScreenshotMasking, WhatTheSecondLookFindsIsMaskedWhereItStands) {
  const auto path = screenshot(1200, 800);
  const std::string original = sarvik::testing::read_file(path);
  ocr_->engine->script({{kPlain}, {line("13812345678", 533, 367, 100, 12)}});
  ASSERT_EQ(mask_in_place(path).value(), 1u);
  const Image before = colour_picture(1200, 800), after = read_picture(path);
  // The box grows 4 pixels each way.
  EXPECT_TRUE(changed_only_inside(before, after, {{529, 363, 637, 383}},
                                  [&](auto x, auto y) { return is_block(after, x, y); }));
  EXPECT_EQ(contents_of(redaction_backup_dir()), std::vector<std::string>{original});
}

TEST_F(ScreenshotMasking, TheFirstFindingEndsTheSearch) {
  struct Case {
    std::vector<std::vector<OcrTextLine>> script;
    std::size_t recognitions;
  };
  const Case cases[] = {{{{kPlain, kPhone}}, 1}, {{{kPlain}, {kPhone}}, 2}};
  for (const auto& c : cases) {
    ocr_ = std::make_shared<ScriptedOcr>();
    platform_.ocr = ocr_;
    const auto path = screenshot(1920, 1080);
    ocr_->engine->script(c.script);
    EXPECT_EQ(mask_in_place(path).value(), 1u);
    EXPECT_EQ(seen().size(), c.recognitions);
    EXPECT_TRUE(is_block(read_picture(path), 100, 60));
  }
}

TEST_F(ScreenshotMasking, EachMaskingKeepsABackupOfWhatItChanged) {
  const auto path = screenshot(640, 480, "main_2_0.jpg");
  const std::string original = sarvik::testing::read_file(path);
  ocr_->engine->script({{kPhone}});
  ASSERT_EQ(mask_in_place(path).value(), 1u);
  const std::string once = sarvik::testing::read_file(path);
  ocr_->engine->script({{kEmail}});
  ASSERT_EQ(mask_in_place(path).value(), 1u);

  std::vector<std::string> expected = {original, once};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(contents_of(redaction_backup_dir()), expected);
  // Still a JPEG file, now with both lines masked.
  const std::string twice = sarvik::testing::read_file(path);
  EXPECT_TRUE(twice.starts_with("\xFF\xD8"));
  EXPECT_NE(twice, once);
  for (const auto& entry : fs::directory_iterator(sarvik::testing::screenshots_folder()))
    EXPECT_EQ(entry.path(), path) << "left behind";
}

TEST_F(ScreenshotMasking, ABackupThatCannotBeMadeLeavesTheOriginal) {
  const auto path = screenshot(640, 480);
  const std::string original = sarvik::testing::read_file(path);
  ASSERT_TRUE(paths::ensure_private_dir(redacted_dir()).ok());
  std::ofstream(redaction_backup_dir()) << "a file where the folder goes";
  ocr_->engine->script({{kPhone}});
  const auto result = mask_in_place(path);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("create redact backup dir failed: ")) << result.error();
  EXPECT_EQ(sarvik::testing::read_file(path), original);
}

TEST_F(ScreenshotMasking, OnlyScreenshotsOfTheRecorderAreRewritten) {
  fs::create_directories(dir_ / "elsewhere");
  const auto outside = write_picture(dir_ / "elsewhere" / "shot.png", colour_picture(64, 48));
  const auto wrong_type = write_picture(sarvik::testing::screenshots_folder() / "main_3_0.gif", colour_picture(64, 48));
  const auto link = sarvik::testing::screenshots_folder() / "main_4_0.png";
  fs::create_symlink(outside, link);
  for (const auto& path : {outside, wrong_type, link}) {
    const std::string original = sarvik::testing::read_file(path);
    ocr_->engine->script({{line("13812345678", 4, 4, 40, 10)}});
    const auto result = mask_in_place(path);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_TRUE(result.error().starts_with("save redacted image failed: ")) << result.error();
    EXPECT_EQ(sarvik::testing::read_file(path), original) << path;
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_EQ(count_files(redaction_backup_dir()), 0u);
}

TEST_F(ScreenshotMasking, ACopyIsMadeOnlyForAFindingAndReplacesAnOlderOne) {
  const auto source = screenshot(1920, 1080);
  const std::string original = sarvik::testing::read_file(source);
  const fs::path out = dir_ / "out";

  ocr_->engine->script({{kPlain}});
  EXPECT_EQ(redact_screenshot_copy(platform_, source, detector_, true, out).value(), std::nullopt);
  EXPECT_EQ(seen().size(), 2u);  // the same looks as the scan's
  ocr_->engine->script({});
  EXPECT_EQ(count_files(out), 0u);

  ASSERT_TRUE(paths::ensure_private_dir(out).ok());
  std::ofstream(out / source.filename()) << "an earlier copy";
  ocr_->engine->script({{kPlain, kPhone}});
  const auto copy = redact_screenshot_copy(platform_, source, detector_, true, out);
  ASSERT_TRUE(copy.ok()) << copy.error();
  ASSERT_EQ(copy.value(), out / source.filename());
  EXPECT_TRUE(is_block(read_picture(**copy), 100, 60));
  EXPECT_EQ(sarvik::testing::read_file(source), original);
  EXPECT_EQ(count_files(out), 1u);

  const auto missing = redact_screenshot_copy(platform_, dir_ / "missing.png", detector_, true, out);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), recorder::ocr_image_lines_with_timeout(platform_, dir_ / "missing.png").error());
}

TEST_F(ScreenshotMasking, ModelSideMaskingTakesJpegAndGivesPng) {
  const Image picture = colour_picture(320, 240);
  const std::string jpeg = *codec::encode_jpeg(picture.width, picture.height, picture.rgba.data(), 90);
  ocr_->engine->script({{kPhone}});
  const auto masked = redact_ai_screenshot(platform_, base64::encode(jpeg), detector_, true);
  ASSERT_TRUE(masked.ok()) << masked.error();
  ASSERT_TRUE(masked->has_value());
  const auto bytes = base64::decode(**masked);
  ASSERT_TRUE(bytes.ok());
  const std::string png_bytes(bytes->begin(), bytes->end());
  EXPECT_TRUE(png_bytes.starts_with("\x89PNG\r\n\x1a\n"));
  auto decoded = codec::decode_image(png_bytes);
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE(std::equal(kBlockColour, kBlockColour + 4, &decoded->rgba[(60 * 320 + 100) * 4]));
  // Neither the picture nor its copy stays on disk.
  EXPECT_EQ(count_files(ai_redaction_dir()), 0u);
  EXPECT_EQ(count_files(redacted_dir()), 0u);

  ocr_->engine->script({{kPlain}});
  EXPECT_EQ(redact_ai_screenshot(platform_, base64::encode(jpeg), detector_, false).value(), std::nullopt);
  EXPECT_EQ(redact_ai_screenshot(platform_, "", detector_, false).value(), std::nullopt);
  EXPECT_EQ(seen().size(), 3u);  // the clean picture was looked at a second time too
  EXPECT_TRUE(
      redact_ai_screenshot(platform_, "not base64!", detector_, false).error().starts_with("decode base64 failed: "));
  EXPECT_TRUE(redact_ai_screenshot(platform_, base64::encode(std::string_view("hello")), detector_, false)
                  .error()
                  .starts_with("write temp image failed: "));
}

}  // namespace
}  // namespace sarvik::redaction
