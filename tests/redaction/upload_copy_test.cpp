// The masked copy a publication sends: texts and one picture by the stored
// settings, nothing stored changed, and a failure that never passes the
// picture on unmasked.

#include "redaction/upload_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/base64.h"
#include "core/image_codec.h"
#include "redaction/scan_fixture.h"
#include "redaction/screenshot_mask.h"

namespace sarvik::redaction {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::ocr_line;

class UploadCopyTest : public testing::RedactionDbTest {
 protected:
  // A picture of `width` x 40 as Base64 PNG; the width tells the engine which one it is.
  std::string picture_base64(std::uint32_t width) {
    return base64::encode(sarvik::testing::read_file(picture("up_" + std::to_string(width) + ".png", width)));
  }
  static Image decode(const std::string& b64) {
    auto bytes = base64::decode(b64);
    EXPECT_TRUE(bytes.ok());
    auto image = codec::decode_image(std::string(bytes->begin(), bytes->end()));
    EXPECT_TRUE(image.ok()) << image.error();
    return std::move(image).value();
  }
  static bool filled_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const auto* p = &image.rgba[(std::size_t(y) * image.width + x) * 4];
    return std::equal(kBlockColour, kBlockColour + 4, p);
  }
  Result<UploadCopy> copy(const std::vector<std::string>& texts, std::optional<std::string> image,
                          std::chrono::milliseconds limit = 10s) {
    return redact_upload_copy(db(), platform_, texts, image, limit);
  }
};

TEST_F(UploadCopyTest, TextsAndPictureFollowTheStoredCategoriesPatternsAndMode) {
  store_config(R"({"enabled":["phone"],"custom_patterns":["内部编号\\d+"],"mode":"block"})");
  ocr_->engine->script(100, {{ocr_line("call 13812345678", 10, 10, 50, 10)}});
  const std::string shown = picture_base64(100);

  const auto masked = copy({"拨打 13812345678 联系", "写信 a@b.com", "内部编号42 完", ""}, shown);
  ASSERT_TRUE(masked.ok()) << masked.error();
  // Only the enabled category and the user's pattern count; e-mail is off.
  EXPECT_EQ(masked->texts,
            (std::vector<std::string>{"拨打 [已隐藏] 联系", "写信 a@b.com", "[已隐藏] 完", ""}));
  ASSERT_TRUE(masked->image_base64);
  const auto image = decode(*masked->image_base64);
  ASSERT_EQ(image.width, 100u);
  EXPECT_TRUE(filled_at(image, 10, 10));  // inside the line's box, filled as "block" says
  EXPECT_FALSE(filled_at(image, 90, 35));  // outside it
  // Nothing stays behind in the working folders.
  EXPECT_TRUE(fs::is_empty(ai_redaction_dir()));
  EXPECT_TRUE(fs::is_empty(redacted_dir()));
}

TEST_F(UploadCopyTest, BlurByDefaultAndAPictureWithoutFindingsComesBackAsGiven) {
  store_config(R"({"redact_before_export":true})");
  ocr_->engine->script(100, {{ocr_line("13812345678", 10, 10, 50, 10)}});
  ocr_->engine->script(120, {{ocr_line("nothing here", 10, 10, 50, 10)}});
  const std::string with_number = picture_base64(100);
  const std::string plain = picture_base64(120);

  const auto blurred = copy({}, with_number);
  ASSERT_TRUE(blurred.ok()) << blurred.error();
  EXPECT_NE(*blurred->image_base64, with_number);
  EXPECT_FALSE(filled_at(decode(*blurred->image_base64), 10, 10));

  const auto untouched = copy({"没有敏感内容"}, plain);
  ASSERT_TRUE(untouched.ok()) << untouched.error();
  EXPECT_EQ(untouched->image_base64, plain);
  EXPECT_EQ(untouched->texts, std::vector<std::string>{"没有敏感内容"});

  const auto texts_only = copy({"13812345678"}, std::nullopt);
  ASSERT_TRUE(texts_only.ok());
  EXPECT_EQ(texts_only->image_base64, std::nullopt);
  EXPECT_EQ(texts_only->texts, std::vector<std::string>{"[已隐藏]"});
}

TEST_F(UploadCopyTest, APictureThatCannotBeMaskedIsAnError) {
  ocr_->engine->script(100, {{}, {}, /*hang=*/true});
  struct Case {
    const char* what;
    std::string image;
    const char* prefix;
  };
  const Case cases[] = {
      {"not Base64", "not base64!", "decode base64 failed: "},
      {"not a picture", base64::encode(std::string_view("hello")), "write temp image failed: "},
      {"recognition timed out", picture_base64(100), ""},
  };
  for (const auto& c : cases) {
    const auto masked = copy({"13812345678"}, c.image, 200ms);
    ASSERT_FALSE(masked.ok()) << c.what;
    EXPECT_TRUE(masked.error().starts_with(c.prefix)) << c.what << ": " << masked.error();
  }
}

// The program's end stops the recognition under way, which would otherwise
// spin to its time limit, and the answer says why nothing came back.
TEST_F(UploadCopyTest, TheProgramsEndStopsTheRecognition) {
  std::atomic<bool> ending{false};
  ocr_->engine->script(100, {.during = [&ending] { ending = true; }, .hang = true});
  const std::string shown = picture_base64(100);
  const auto started = std::chrono::steady_clock::now();
  const auto masked = redact_upload_copy(db(), platform_, {"13812345678"}, shown, 60s, ending);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ASSERT_FALSE(masked.ok());
  EXPECT_EQ(masked.error(), kMaskingEndedText);
  EXPECT_TRUE(fs::is_empty(ai_redaction_dir()));
}

}  // namespace
}  // namespace sarvik::redaction
