#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/base64.h"
#include "core/image_codec.h"
#include "core/paths.h"
#include "editor/merge.h"
#include "support/temp_dir.h"

namespace sarvik::editor {
namespace {

class PromptImage : public ::testing::Test {
 protected:
  // A 640 x 480 JPEG of one colour with a darker square, so no crop is blank.
  std::string write_picture(const std::string& name, std::uint8_t red, std::uint8_t blue) {
    const std::uint32_t w = 640, h = 480;
    std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 255);
    for (std::uint32_t i = 0; i < w * h; ++i) {
      const bool dark = (i % w) / 20 % 2 == 0;
      rgba[i * 4] = dark ? red / 2 : red;
      rgba[i * 4 + 1] = 0;
      rgba[i * 4 + 2] = dark ? blue / 2 : blue;
    }
    auto jpeg = codec::encode_jpeg(w, h, rgba.data(), 85);
    EXPECT_TRUE(jpeg.ok());
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << *jpeg;
    return path.string();
  }

  static Image decode(const std::string& base64_text) {
    auto bytes = base64::decode(base64_text);
    EXPECT_TRUE(bytes.ok());
    auto image = codec::decode_image(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    EXPECT_TRUE(image.ok());
    return image.ok() ? *image : Image{};
  }

  static db::StepRow row(std::string screenshot, std::string annotated, std::string action = "click") {
    db::StepRow r;
    r.action_type = std::move(action);
    r.screenshot_path = std::move(screenshot);
    r.annotated_path = std::move(annotated);
    r.x = 300;
    r.y = 200;
    r.crop_w = 100;
    r.crop_h = 30;
    return r;
  }

  static std::filesystem::path made(std::filesystem::path dir) {
    std::filesystem::create_directories(dir);
    return dir;
  }

  sarvik::testing::TempDir root_;
  sarvik::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (root_ / "data").string()};
  // The pictures lie where the program keeps its own.
  std::filesystem::path dir_ = made(paths::app_data_dir() / "tmp" / "sarvik_screenshots");
};

TEST_F(PromptImage, TakesTheMarkedScreenshotCutAroundTheAction) {
  const std::string plain = write_picture("plain.jpg", 0, 240), marked = write_picture("marked.jpg", 240, 0);
  for (const auto& [r, want_red] : {std::pair{row(plain, marked), true}, std::pair{row(plain, ""), false}}) {
    const Image got = decode(load_step_image_for_prompt(r));
    EXPECT_EQ(got.width, 280u);
    EXPECT_EQ(got.height, 280u);
    if (got.rgba.empty()) continue;
    EXPECT_EQ(got.rgba[0] > got.rgba[2], want_red) << r.annotated_path;
  }
}

TEST_F(PromptImage, NoPictureWithoutAReadableFileAndNoFallbackFromAMissingMarkedOne) {
  const std::string plain = write_picture("plain.jpg", 0, 240);
  EXPECT_EQ(load_step_image_for_prompt(row(plain, (dir_ / "gone.jpg").string())), "");
  EXPECT_EQ(load_step_image_for_prompt(row("", "")), "");
  EXPECT_EQ(load_step_image_for_prompt(row((dir_ / "gone.jpg").string(), "")), "");
  // A stored path may name any file; one outside the data folder is not read.
  const auto outside = root_ / "outside.jpg";
  std::filesystem::copy_file(plain, outside);
  EXPECT_EQ(load_step_image_for_prompt(row(outside.string(), "")), "");
}

TEST_F(PromptImage, WholeScreenActionsSendTheFileAsItIs) {
  const std::string plain = write_picture("plain.jpg", 0, 240);
  std::ifstream in(plain, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(load_step_image_for_prompt(row(plain, "", "scroll")), base64::encode(bytes));
}

}  // namespace
}  // namespace sarvik::editor
