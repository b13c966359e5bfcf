#include "export/long_image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/png.h"
#include "core/resample.h"
#include "export/pictures.h"
#include "platform/linux/tesseract_ocr.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using testing::busy_pixels;
using testing::jpeg_of;
using testing::write_bytes;

constexpr Rgba kHeader{0x21, 0x29, 0x36, 255};
constexpr Rgba kBand{0xf8, 0xfa, 0xfc, 255};
constexpr Rgba kBandLine{0xe2, 0xe8, 0xf0, 255};
constexpr Rgba kDisc{0x63, 0x66, 0xf1, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr const char* kSaveFailed = "保存长图失败: ";

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

Image read_picture(const fs::path& path) { return codec::decode_image(read_all(path)).value(); }

Rgba pixel(const Image& p, std::uint64_t x, std::uint64_t y) {
  const std::uint8_t* q = &p.rgba[(y * p.width + x) * 4];
  return {q[0], q[1], q[2], q[3]};
}

std::optional<FontSource> noto() { return find_cjk_font(); }

// Pictures are busy JPEGs by default; the kinds name the ways a step's
// picture can be unusable.
enum class Kind { jpeg, deleted, empty_file, not_a_picture, no_path };

class LongImage : public ::testing::Test {
 protected:
  db::StepRow& add_step(std::uint32_t w, std::uint32_t h, std::string title = "", std::string action = "click",
                        Kind kind = Kind::jpeg) {
    db::StepRow s;
    s.id = "step-" + std::to_string(steps_.size());
    s.step_number = std::int32_t(steps_.size()) + 1;
    s.title = std::move(title);
    s.action_type = std::move(action);
    // Named apart from every earlier file, so a step meant to be missing finds none.
    const fs::path file = dir_ / ("step-" + std::to_string(++files_) + ".jpg");
    if (kind != Kind::no_path) s.screenshot_path = file.string();
    if (kind == Kind::jpeg) write_bytes(file, jpeg_of(busy_pixels(w, h)));
    if (kind == Kind::empty_file) write_bytes(file, "");
    if (kind == Kind::not_a_picture) write_bytes(file, "GIF89a, or so it says");
    steps_.push_back(std::move(s));
    return steps_.back();
  }

  // The folder's entries other than the step pictures.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (!e.path().filename().string().starts_with("step-")) names.push_back(e.path().filename().string());
    return names;
  }

  sarvik::testing::TempDir dir_;
  ExportRecording recording_{"rec", "安装打印机 Printer setup", "控制面板", "2025-01-31 08:45:12", 3};
  std::vector<db::StepRow> steps_;
  int files_ = 0;
};

TEST_F(LongImage, TheFirstPassFixesWidthNumbersOffsetsAndHeights) {
  struct Block {
    std::int32_t number;
    std::uint64_t offset, height;
  };
  struct Pic {
    std::uint32_t w, h;
    Kind kind = Kind::jpeg;
  };
  struct Case {
    const char* name;
    std::vector<Pic> pictures;
    std::uint32_t width;
    std::vector<Block> blocks;
    std::uint64_t height;
  };
  const Case cases[] = {
      {"the narrower one is enlarged", {{800, 500}, {1000, 600}}, 1000, {{1, 124, 96 + 625}, {2, 869, 96 + 600}}, 1565},
      {"wider than the cap", {{2880, 1800}}, 1440, {{1, 124, 996}}, 1120},
      {"heights 500, 600, 700",
       {{1000, 500}, {500, 300}, {1000, 700}},
       1000,
       {{1, 124, 596}, {2, 744, 696}, {3, 1464, 796}},
       2260},
      {"unusable pictures leave gaps in the numbers",
       {{40, 20},
        {40, 20, Kind::deleted},
        {40, 20},
        {40, 20},
        {40, 20, Kind::empty_file},
        {40, 20, Kind::not_a_picture},
        {40, 20, Kind::no_path}},
       40,
       {{1, 124, 116}, {3, 264, 116}, {4, 404, 116}},
       520},
  };
  for (const Case& c : cases) {
    steps_.clear();
    for (const Pic& p : c.pictures) add_step(p.w, p.h, "", "click", p.kind);
    const auto layout = plan_long_image(steps_, {});
    ASSERT_TRUE(layout) << c.name << ": " << layout.error();
    EXPECT_EQ(layout->width, c.width) << c.name;
    EXPECT_EQ(layout->height, c.height) << c.name;
    ASSERT_EQ(layout->blocks.size(), c.blocks.size()) << c.name;
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
      EXPECT_EQ(layout->blocks[i].step_number, c.blocks[i].number) << c.name << " #" << i;
      EXPECT_EQ(layout->blocks[i].offset, c.blocks[i].offset) << c.name << " #" << i;
      EXPECT_EQ(layout->blocks[i].height, c.blocks[i].height) << c.name << " #" << i;
    }
  }
}

TEST_F(LongImage, ACroppedStepIsMeasuredByItsCrop) {
  db::StepRow& s = add_step(1920, 1080);
  s.x = 100, s.y = 50, s.crop_w = 200, s.crop_h = 40;
  const auto whole = plan_long_image(steps_, {"another-step"});
  const auto cropped = plan_long_image(steps_, {s.id});
  ASSERT_TRUE(whole && cropped);
  EXPECT_EQ(whole->width, 1440u);
  EXPECT_EQ(cropped->width, 216u);
  EXPECT_EQ(cropped->blocks[0].picture_height, 56u);
}

TEST_F(LongImage, NoUsablePictureFailsWithoutWritingAFile) {
  const fs::path out = dir_ / "out.png";
  EXPECT_EQ(export_long_image(recording_, steps_, out, {}).error(), "该教程没有任何截图，无法导出长图");
  add_step(10, 10, "", "click", Kind::deleted);
  add_step(10, 10, "", "click", Kind::not_a_picture);
  EXPECT_EQ(export_long_image(recording_, steps_, out, {}).error(), "该教程没有任何截图，无法导出长图");
  EXPECT_TRUE(stray_files().empty());
}

// The whole canvas drawn in memory by the layout rules, to hold the streamed
// file against.
Image compose(const LongImageLayout& layout, const ExportRecording& recording, const std::vector<db::StepRow>& steps,
              const std::vector<std::string>& captions, FontFace& font) {
  const std::uint32_t w = layout.width;
  Image canvas{w, std::uint32_t(layout.height), std::vector<std::uint8_t>(w * layout.height * 4, 255)};
  auto set = [&](std::uint64_t x, std::uint64_t y, Rgba c) {
    std::copy(c.begin(), c.end(), &canvas.rgba[(y * w + x) * 4]);
  };
  for (std::uint64_t y = 0; y < 100; ++y)
    for (std::uint64_t x = 0; x < w; ++x) set(x, y, kHeader);
  draw_text_on_image(canvas, kWhite, 24, 28, {28, 28}, font, recording.title);
  draw_text_on_image(canvas, {0x94, 0xa3, 0xb8, 255}, 24, 58, {14, 14}, font,
                     "控制面板 · 3 步骤 · 2025-01-31 08:45:12");
  for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
    const LongImageBlock& b = layout.blocks[i];
    for (std::uint64_t y = 0; y < 96; ++y)
      for (std::uint64_t x = 0; x < w; ++x) {
        const std::int64_t dx = std::int64_t(x) - 48, dy = std::int64_t(y) - 48;
        const bool disc = x >= 18 && x <= 78 && y >= 18 && y <= 78 && dx * dx + dy * dy <= 900;
        set(x, b.offset + y, y == 95 ? kBandLine : disc ? kDisc : kBand);
      }
    const db::StepRow& s = steps[b.step_index];
    const std::string number = std::to_string(s.step_number);
    const auto [tw, th] = measure_text({32, 32}, font, number);
    draw_text_on_image(canvas, kWhite, 48 - std::int32_t(tw / 2), std::int32_t(b.offset) + 48 - std::int32_t(th / 2),
                       {32, 32}, font, number);
    const auto ch = measure_text({32, 32}, font, captions[i]).second;
    draw_text_on_image(canvas, {0x1e, 0x29, 0x3b, 255}, 92, std::int32_t(b.offset) + 48 - std::int32_t(ch / 2),
                       {32, 32}, font, captions[i]);
    const Image source = codec::decode_image(read_all(s.screenshot_path)).value();
    const Image scaled = codec::resize_lanczos3(source, w, std::uint32_t(b.picture_height));
    std::copy(scaled.rgba.begin(), scaled.rgba.end(), canvas.rgba.begin() + (b.offset + 96) * w * 4);
  }
  return canvas;
}

TEST_F(LongImage, TheStreamedPngIsTheCanvasOfTheLayout) {
  add_step(1000, 500, "打开设置");
  add_step(500, 300, "", "drag");  // enlarged
  add_step(1000, 700, "Save");
  const fs::path out = dir_ / "long.png";
  ASSERT_TRUE(export_long_image_with_font(recording_, steps_, out, {}, noto()));
  EXPECT_EQ(std::system(("pngcheck -q " + out.string() + " >/dev/null").c_str()), 0);

  const auto layout = plan_long_image(steps_, {}).value();
  const Image image = read_picture(out);
  ASSERT_EQ(image.width, 1000u);
  ASSERT_EQ(image.height, 2260u);  // nothing after the last block
  EXPECT_EQ(pixel(image, 999, 0), kHeader);
  EXPECT_EQ(pixel(image, 999, 99), kHeader);
  for (const LongImageBlock& b : layout.blocks) {
    for (std::uint64_t y = b.offset - 24; y < b.offset; ++y)
      for (std::uint64_t x : {0u, 500u, 999u}) ASSERT_EQ(pixel(image, x, y), kWhite) << "gap row " << y;
    EXPECT_EQ(pixel(image, 999, b.offset), kBand);
    EXPECT_EQ(pixel(image, 0, b.offset + 95), kBandLine);
    EXPECT_EQ(pixel(image, 999, b.offset + 95), kBandLine);
    EXPECT_EQ(pixel(image, 48, b.offset + 22), kDisc);
    EXPECT_EQ(pixel(image, 18, b.offset + 18), kBand);
  }

  FontFace font = FontFace::open(*noto()).value();
  const Image want = compose(layout, recording_, steps_, {"打开设置", "拖拽", "Save"}, font);
  EXPECT_TRUE(image.rgba == want.rgba) << "the streamed file differs from the composed canvas";
}

// The file stores an alpha channel only when a picture has one to keep;
// text drawn on the opaque bands leaves them opaque.
TEST_F(LongImage, TheFileKeepsAnAlphaOnlyWhenAPictureHasOne) {
  add_step(40, 20, "Opaque");
  const fs::path opaque = dir_ / "opaque.png";
  ASSERT_TRUE(export_long_image_with_font(recording_, steps_, opaque, {}, noto()));
  EXPECT_EQ(read_all(opaque)[25], '\x02');  // IHDR colour type: RGB

  Image translucent{40, 20, std::vector<std::uint8_t>(40 * 20 * 4, 200)};  // alpha 200 everywhere
  db::StepRow& step = add_step(40, 20, "Translucent");
  write_bytes(step.screenshot_path, png::encode_rgba(40, 20, translucent.rgba.data()).value());
  const fs::path out = dir_ / "translucent.png";
  ASSERT_TRUE(export_long_image_with_font(recording_, steps_, out, {}, noto()));
  EXPECT_EQ(read_all(out)[25], '\x06');  // RGBA
  const auto layout = plan_long_image(steps_, {}).value();
  const Image image = read_picture(out);
  EXPECT_EQ(pixel(image, 20, layout.blocks[1].offset + 96 + 10)[3], 200);
  EXPECT_EQ(pixel(image, 20, layout.blocks[0].offset + 96 + 10)[3], 255);
}

TEST_F(LongImage, WithoutAFontTheHeaderHasABarAndTheDiscsAreBare) {
  struct Case {
    std::uint32_t width;
    std::uint32_t bar_end;  // one past the bar's last column; 0 for no bar
  };
  const Case cases[] = {{600, 500}, {100, 76}, {49, 25}, {48, 0}};
  const auto none = find_cjk_font({{dir_ / "no-such-font.ttc", ""}});
  ASSERT_FALSE(none);
  for (const Case& c : cases) {
    steps_.clear();
    add_step(c.width, 30, "A title that is not drawn");
    const fs::path out = dir_ / "bare.png";
    ASSERT_TRUE(export_long_image_with_font(recording_, steps_, out, {}, none)) << c.width;
    const Image image = read_picture(out);
    for (std::uint32_t y = 0; y < 100; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const bool bar = y >= 20 && y <= 49 && x >= 24 && x < c.bar_end;
        ASSERT_EQ(pixel(image, x, y), bar ? kWhite : kHeader) << c.width << ": " << x << "," << y;
      }
    for (std::uint32_t y = 124; y < 124 + 96; ++y)
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const Rgba p = pixel(image, x, y);
        ASSERT_TRUE(p == kBand || p == kBandLine || p == kDisc) << c.width << ": " << x << "," << y;
      }
  }
}

TEST_F(LongImage, TheExtensionPicksTheFormatAndFailuresLeaveNothing) {
  add_step(64, 40, "One");
  write_bytes(dir_ / "old.png", "an older file");
  struct Case {
    std::string name;
    std::string error;  // empty: success
    std::string signature;
  };
  const Case cases[] = {
      {"out.PNG", "", "\x89PNG"},
      {"old.png", "", "\x89PNG"},  // replaced
      {"out.jpeg", "", "\xFF\xD8\xFF"},
      {"out.Jpg", "", "\xFF\xD8\xFF"},
      {"out.bmp", "保存长图失败: unsupported image format \".bmp\" (.png or .jpg)", ""},
      {"out", "保存长图失败: the output path has no file extension (.png or .jpg)", ""},
      {"missing-folder/out.png", "保存长图失败: No such file or directory", ""},
  };
  for (const Case& c : cases) {
    const auto result = export_long_image_with_font(recording_, steps_, dir_ / c.name, {}, std::nullopt);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      const std::string bytes = read_all(dir_ / c.name);
      EXPECT_TRUE(bytes.starts_with(c.signature)) << c.name;
      const auto back = codec::decode_image(bytes);
      ASSERT_TRUE(back) << c.name;
      EXPECT_EQ(back->height, 100u + 24 + 96 + 40) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.error);
      EXPECT_FALSE(fs::exists(dir_ / c.name)) << c.name;
    }
  }
  std::vector<std::string> files = stray_files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"old.png", "out.Jpg", "out.PNG", "out.jpeg"}));
}

TEST_F(LongImage, ACanvasPastTheFormatsRowLimitFailsBeforeWriting) {
  // One wide picture sets the width; tall, one-pixel-wide ones (as tall as a
  // picture may be) are stretched to it, 1440 rows for each of theirs.
  add_step(1440, 1);
  const Image column = busy_pixels(1, codec::kMaxPictureSide);
  const std::string tall = png::encode_rgba(1, codec::kMaxPictureSide, column.rgba.data()).value();
  for (int i = 0; i < 92; ++i) write_bytes(add_step(1, 1, "", "click", Kind::empty_file).screenshot_path, tall);
  const auto too_high = export_long_image_with_font(recording_, steps_, dir_ / "huge.png", {}, std::nullopt);
  ASSERT_FALSE(too_high);
  EXPECT_TRUE(too_high.error().starts_with(kSaveFailed)) << too_high.error();
  EXPECT_NE(too_high.error().find("2147483647"), std::string::npos) << too_high.error();

  // A JPEG holds 65535 rows: one tall picture stretched to the same width is too many.
  steps_.clear();
  add_step(1440, 1);
  write_bytes(add_step(1, 1, "", "click", Kind::empty_file).screenshot_path, tall);
  const auto jpeg = export_long_image_with_font(recording_, steps_, dir_ / "tall.jpg", {}, std::nullopt);
  ASSERT_FALSE(jpeg);
  EXPECT_NE(jpeg.error().find("65535"), std::string::npos) << jpeg.error();
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(LongImage, TwoExportsAtOnceDrawTheSameImage) {
  add_step(300, 200, "第一步");
  add_step(200, 100, "", "paste");
  const auto font = noto();
  ASSERT_TRUE(export_long_image_with_font(recording_, steps_, dir_ / "alone.png", {}, font));
  Result<void> a, b;
  std::thread first([&] { a = export_long_image_with_font(recording_, steps_, dir_ / "a.png", {}, font); });
  std::thread second([&] { b = export_long_image_with_font(recording_, steps_, dir_ / "b.png", {}, font); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  const std::string alone = read_all(dir_ / "alone.png");
  EXPECT_EQ(read_all(dir_ / "a.png"), alone);
  EXPECT_EQ(read_all(dir_ / "b.png"), alone);
}

// What Tesseract reads in a region of the picture, dark text on light
// grey, enlarged twice.
std::string read_text(const Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                      bool light_on_dark) {
  Image region = codec::crop_pixels(image, x, y, w, h);
  for (std::size_t i = 0; i < region.rgba.size(); i += 4) {
    const int grey = (region.rgba[i] * 3 + region.rgba[i + 1] * 6 + region.rgba[i + 2]) / 10;
    const std::uint8_t v = std::uint8_t(light_on_dark ? 255 - grey : grey);
    region.rgba[i] = region.rgba[i + 1] = region.rgba[i + 2] = v;
    region.rgba[i + 3] = 255;
  }
  const Image big = codec::resize_lanczos3(region, region.width * 2, region.height * 2);
  platform::Image picture(big.width, big.height);
  picture.rgba = big.rgba;
  auto engine = platform::tesseract::TesseractOcr::engine_for("chi_sim+eng");
  EXPECT_TRUE(engine) << engine.error();
  if (!engine) return "";
  const auto lines = (*engine)->recognize(picture, [] { return false; });
  std::string text;
  for (const auto& line : lines.value()) text += line.text;
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

TEST_F(LongImage, TesseractReadsTheTitlesAndCaptions) {
  add_step(700, 120, "", "drag");
  add_step(700, 120, "", "hover_zoom");
  add_step(700, 120, "", "");
  const fs::path out = dir_ / "ocr.png";
  ASSERT_TRUE(export_long_image_with_font(recording_, steps_, out, {}, noto()));
  const Image image = read_picture(out);
  const auto layout = plan_long_image(steps_, {}).value();
  EXPECT_EQ(read_text(image, 0, 18, 700, 38, true), "安装打印机Printersetup");
  const auto caption = [&](std::size_t i) {
    return read_text(image, 84, std::uint32_t(layout.blocks[i].offset) + 20, 400, 56, false);
  };
  // Tesseract's Simplified Chinese model takes 拽 for 搜 in this font at
  // every size.
  const std::string drag = caption(0);
  EXPECT_TRUE(drag == "拖拽" || drag == "拖搜") << drag;
  EXPECT_EQ(caption(1), "hover_zoom");  // an unknown type as stored
  EXPECT_EQ(caption(2), "步骤");        // no type at all

  recording_.title = "";
  ASSERT_TRUE(export_long_image_with_font(recording_, steps_, out, {}, noto()));
  EXPECT_EQ(read_text(read_picture(out), 0, 18, 700, 38, true), "未命名教程");
}

}  // namespace
}  // namespace sarvik::exporting
