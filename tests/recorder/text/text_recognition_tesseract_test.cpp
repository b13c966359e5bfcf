// Recognition through the real Tesseract backend, on pictures of known text.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "recorder/text/text_recognition.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

namespace tess = platform::tesseract;
using testing::DrawnLine;
using testing::render_text_lines;

TEST(TesseractLanguages, ChineseLocalesPutChineseFirst) {
  struct Case {
    const char* locale;
    const char* languages;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", "chi_sim+eng"}, {"zh_TW", "chi_sim+eng"}, {"en_US.UTF-8", "eng+chi_sim"},
      {"C", "eng+chi_sim"},           {"", "eng+chi_sim"},
  };
  for (const auto& c : cases) EXPECT_EQ(tess::languages_for_locale(c.locale), c.languages) << c.locale;

  sarvik::testing::ScopedEnv all("LC_ALL", "");
  sarvik::testing::ScopedEnv messages("LC_MESSAGES", "zh_CN.UTF-8");
  sarvik::testing::ScopedEnv lang("LANG", "en_GB.UTF-8");
  EXPECT_EQ(tess::user_locale(), "zh_CN.UTF-8");

  EXPECT_EQ(tess::languages_for_tag("zh-CN"), "chi_sim");
  EXPECT_EQ(tess::languages_for_tag("en-US"), "eng");
  EXPECT_EQ(tess::languages_for_tag("fr-FR"), std::nullopt);
}

TEST(TesseractLanguages, MissingTrainedDataGivesNoEngine) {
  tess::TesseractOcr ocr;
  EXPECT_FALSE(ocr.engine_for_language("fr-FR").ok());
  EXPECT_FALSE(tess::TesseractOcr::engine_for("deu").ok());
}

::testing::AssertionResult near_box(const OcrLine& line, const DrawnLine& drawn, float tolerance) {
  const bool near = std::abs(line.x - float(drawn.x)) <= tolerance && std::abs(line.y - float(drawn.y)) <= tolerance &&
                    std::abs(line.x + line.width - float(drawn.x + drawn.width)) <= tolerance &&
                    std::abs(line.y + line.height - float(drawn.y + drawn.height)) <= tolerance;
  if (near) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "'" << line.text << "' at " << line.x << "," << line.y << " " << line.width
                                       << "x" << line.height << ", drawn at " << drawn.x << "," << drawn.y << " "
                                       << drawn.width << "x" << drawn.height;
}

std::string without_spaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

class Tesseract : public ::testing::Test {
 protected:
  Tesseract() : data_env_("XDG_DATA_HOME", dir_.path().string()) {
    platform_.ocr = std::make_shared<tess::TesseractOcr>();
    picture_ =
        render_text_lines(720, 170, {{"Sarvik records every click", 24, 24, 22}, {"欢迎使用步骤记录器", 24, 100, 26}});
    path_ = dir_ / "text.png";
    EXPECT_TRUE(testing::write_png_file(path_, picture_.image));
  }

  // The recognised line that holds `needle`, spaces ignored.
  static const OcrLine* line_with(const std::vector<OcrLine>& lines, const std::string& needle) {
    for (const auto& l : lines)
      if (without_spaces(l.text).find(needle) != std::string::npos) return &l;
    return nullptr;
  }

  sarvik::testing::TempDir dir_;
  sarvik::testing::ScopedEnv data_env_;
  platform::Platform platform_ = platform::null_platform();
  testing::TextPicture picture_;
  std::filesystem::path path_;
};

TEST_F(Tesseract, ReadsEnglishAndChineseLinesWithTheirBoxes) {
  // What is read is under test, not how fast: a busy machine gets a generous limit.
  const auto lines = ocr_image_lines_with_timeout(platform_, path_, std::chrono::seconds(120));
  ASSERT_TRUE(lines.ok()) << lines.error();
  const OcrLine* english = line_with(*lines, "Sarvikrecordseveryclick");
  const OcrLine* chinese = line_with(*lines, "欢迎使用");
  ASSERT_NE(english, nullptr);
  ASSERT_NE(chinese, nullptr);
  EXPECT_TRUE(near_box(*english, picture_.lines[0], 4));
  // Tesseract's boxes of Chinese words reach further below the ink.
  EXPECT_TRUE(near_box(*chinese, picture_.lines[1], 12));

  // A tile's boxes are relative to the tile.
  const DrawnLine& drawn = picture_.lines[0];
  const auto tile = ocr_image_lines(platform_, path_, OcrCrop{10, 10, 500, 60}, ResizeFilter::nearest, 2, kVariantGrey);
  ASSERT_TRUE(tile.ok()) << tile.error();
  const OcrLine* in_tile = line_with(*tile, "Sarvik");
  ASSERT_NE(in_tile, nullptr);
  EXPECT_NEAR(in_tile->x, float(drawn.x - 10), 4);
  EXPECT_NEAR(in_tile->y, float(drawn.y - 10), 4);
}

TEST_F(Tesseract, LocatesAPhraseAmongTheWords) {
  const auto box = locate(platform_, path_, "records every");
  ASSERT_TRUE(box.has_value());
  const DrawnLine& drawn = picture_.lines[0];
  EXPECT_GT(box->x, drawn.x + 40);                             // after "Sarvik"
  EXPECT_LT(box->x + box->width, drawn.x + drawn.width - 30);  // before "click"
  EXPECT_NEAR(box->y, drawn.y, 6);
}

TEST_F(Tesseract, RecognitionStopsWhenAsked) {
  auto engine = platform_.ocr->engine_for_user_languages();
  ASSERT_TRUE(engine.ok()) << engine.error();
  const auto lines = (*engine)->recognize(picture_.image, [] { return true; });
  EXPECT_EQ(lines.error(), platform::kOcrCancelledText);
}

}  // namespace
}  // namespace sarvik::recorder
