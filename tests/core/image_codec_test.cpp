#include "core/image_codec.h"

#include <gtest/gtest.h>
#include <png.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

#include "support/pictures.h"

namespace sarvik::codec {
namespace {

// A PNG of the given simplified-API layout, written by libpng itself.
std::string png_of(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                   const std::vector<std::uint8_t>& px) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
  std::string out(size, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(ImageCodec, JpegRoundTripKeepsSizeAndColours) {
  // Left half red, right half blue, fully opaque.
  const std::uint32_t w = 64, h = 32;
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    const bool left = i % w < w / 2;
    rgba[i * 4 + 0] = left ? 220 : 10;
    rgba[i * 4 + 2] = left ? 10 : 220;
    rgba[i * 4 + 3] = 255;
  }
  auto jpeg = encode_jpeg(w, h, rgba.data(), 85);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  auto back = decode_image(*jpeg);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->width, w);
  ASSERT_EQ(back->height, h);
  const auto at = [&](std::uint32_t x, std::uint32_t y, int c) { return int(back->rgba[(y * w + x) * 4 + c]); };
  EXPECT_NEAR(at(8, 16, 0), 220, 12);
  EXPECT_NEAR(at(8, 16, 2), 10, 12);
  EXPECT_NEAR(at(56, 16, 0), 10, 12);
  EXPECT_NEAR(at(56, 16, 2), 220, 12);
  EXPECT_EQ(at(56, 16, 3), 255);
}

TEST(ImageCodec, PngOfEveryLayoutDecodesToRgba) {
  struct Case {
    std::uint32_t format;
    std::vector<std::uint8_t> pixels;  // 2 x 1
    std::vector<std::uint8_t> want;
  };
  const Case cases[] = {
      {PNG_FORMAT_GRAY, {0, 200}, {0, 0, 0, 255, 200, 200, 200, 255}},
      {PNG_FORMAT_GA, {90, 255, 90, 0}, {90, 90, 90, 255, 90, 90, 90, 0}},
      {PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {PNG_FORMAT_RGBA, {1, 2, 3, 128, 4, 5, 6, 7}, {1, 2, 3, 128, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    auto got = decode_image(png_of(2, 1, c.format, c.pixels));
    ASSERT_TRUE(got.ok()) << c.format << ": " << got.error();
    EXPECT_EQ(got->width, 2u);
    EXPECT_EQ(got->height, 1u);
    EXPECT_EQ(got->rgba, c.want) << c.format;
  }
}

TEST(ImageCodec, RefusesWhatIsNotAWholePicture) {
  const std::vector<std::uint8_t> px(4 * 4 * 4, 100);
  auto jpeg = encode_jpeg(4, 4, px.data(), 85);
  ASSERT_TRUE(jpeg.ok());
  const std::string png = png_of(4, 4, PNG_FORMAT_RGBA, px);
  for (const std::string& bytes : {std::string(), std::string("GIF89a..."), jpeg->substr(0, 40), png.substr(0, 40),
                                   std::string("\xFF\xD8\xFF garbage", 12)}) {
    EXPECT_FALSE(decode_image(bytes).ok()) << bytes.size();
  }
}

TEST(ImageCodec, TheHeaderGivesTheSizeAndPicturesAboveTheLimitsAreNeverDecoded) {
  using sarvik::testing::jpeg_claiming;
  using sarvik::testing::png_claiming;
  const std::string too_large = "picture too large: 20000 x 20000 pixels (at most 16384 on a side and 100 megapixels)";
  const struct {
    std::string bytes;
    std::uint32_t width, height;
    std::string error;  // of read_picture_size; "" when it reads
  } cases[] = {
      {sarvik::testing::small_jpeg(5, 2), 5, 2, ""},
      {sarvik::testing::small_png(3, 7), 3, 7, ""},
      {png_claiming(16384, 6000), 16384, 6000, ""},
      {png_claiming(20000, 20000), 0, 0, too_large},
      {jpeg_claiming(20000, 20000), 0, 0, too_large},
      {png_claiming(16385, 1), 0, 0,
       "picture too large: 16385 x 1 pixels (at most 16384 on a side and 100 megapixels)"},
      {png_claiming(12000, 9000), 0, 0,
       "picture too large: 12000 x 9000 pixels (at most 16384 on a side and 100 megapixels)"},
      {std::string(10'000, '\0'), 0, 0, "not a JPEG or PNG picture"},
      {std::string("\x89PNG\r\n\x1A\n", 8), 0, 0, "PNG header: "},
  };
  for (const auto& c : cases) {
    const auto size = read_picture_size(c.bytes);
    if (c.error.empty()) {
      ASSERT_TRUE(size.ok()) << size.error();
      EXPECT_EQ(size->width, c.width);
      EXPECT_EQ(size->height, c.height);
      continue;
    }
    ASSERT_FALSE(size.ok()) << c.error;
    EXPECT_EQ(size.error().rfind(c.error, 0), 0u) << size.error();
    // The decoder refuses the same from the header alone.
    EXPECT_FALSE(decode_image(c.bytes).ok()) << c.error;
  }
  EXPECT_EQ(decode_image(png_claiming(20000, 20000)).error(), "PNG decode: " + too_large);
  EXPECT_EQ(decode_image(jpeg_claiming(20000, 20000)).error(), "JPEG decode: picture too large");
}

// A PNG written row by row with libpng's own writer, in a layout the
// simplified writer does not make: a palette, 16 bits a channel, interlaced.
std::string png_written(std::uint32_t width, std::uint32_t height, int colour, int depth, bool interlaced,
                        const std::vector<std::vector<std::uint8_t>>& rows) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "png write failed";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, depth, colour, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (colour == PNG_COLOR_TYPE_PALETTE) {
    const png_color palette[] = {{0, 0, 0}, {250, 10, 10}, {10, 250, 10}, {10, 10, 250}};
    png_set_PLTE(png, info, palette, 4);
    const png_byte alpha[] = {255, 255, 128};
    png_set_tRNS(png, info, alpha, 3, nullptr);
  }
  png_write_info(png, info);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass)
    for (const auto& row : rows) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Each factor x factor block of `whole` averaged, rounded to nearest.
std::vector<std::uint8_t> block_means(const Image& whole, std::uint32_t factor) {
  const std::uint32_t w = png_reduced_side(whole.width, factor), h = png_reduced_side(whole.height, factor);
  std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t sum[4] = {}, n = 0;
      for (std::uint32_t sy = y * factor; sy < std::min(whole.height, (y + 1) * factor); ++sy)
        for (std::uint32_t sx = x * factor; sx < std::min(whole.width, (x + 1) * factor); ++sx, ++n)
          for (int c = 0; c < 4; ++c) sum[c] += whole.rgba[(std::size_t(sy) * whole.width + sx) * 4 + c];
      for (int c = 0; c < 4; ++c) out[(std::size_t(y) * w + x) * 4 + c] = std::uint8_t((sum[c] + n / 2) / n);
    }
  return out;
}

TEST(ImageCodec, PngReducedRowByRowAveragesEachBlockOfTheWholeDecode) {
  // Rows in equal pairs, so that an interlaced picture's last pass (every
  // second row) holds all there is to it.
  constexpr std::uint32_t w = 13, h = 10;
  const auto rows_of = [&](int channels, int bytes_per_sample) {
    std::vector<std::vector<std::uint8_t>> rows;
    for (std::uint32_t y = 0; y < h; ++y) {
      std::vector<std::uint8_t> row;
      for (std::uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c)
          for (int b = 0; b < bytes_per_sample; ++b) row.push_back(std::uint8_t((y / 2) * 40 + x * 17 + c * 50));
      rows.push_back(std::move(row));
    }
    return rows;
  };
  std::vector<std::vector<std::uint8_t>> palette_rows;
  for (std::uint32_t y = 0; y < h; ++y) {
    std::vector<std::uint8_t> row((w + 3) / 4, 0);
    for (std::uint32_t x = 0; x < w; ++x) row[x / 4] |= std::uint8_t(((x + y / 2) % 4) << (6 - 2 * (x % 4)));
    palette_rows.push_back(std::move(row));
  }
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"grey", png_written(w, h, PNG_COLOR_TYPE_GRAY, 8, false, rows_of(1, 1))},
      {"grey and alpha", png_written(w, h, PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, rows_of(2, 1))},
      {"colour", png_written(w, h, PNG_COLOR_TYPE_RGB, 8, false, rows_of(3, 1))},
      {"colour and alpha", png_written(w, h, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, rows_of(4, 1))},
      {"palette of 2 bits with alpha", png_written(w, h, PNG_COLOR_TYPE_PALETTE, 2, false, palette_rows)},
      {"interlaced colour", png_written(w, h, PNG_COLOR_TYPE_RGB, 8, true, rows_of(3, 1))},
      {"interlaced palette", png_written(w, h, PNG_COLOR_TYPE_PALETTE, 2, true, palette_rows)},
  };
  for (const auto& c : cases) {
    const auto whole = decode_image(c.bytes);
    ASSERT_TRUE(whole) << c.name << ": " << whole.error();
    for (const std::uint32_t factor : {1u, 2u, 4u, 20u}) {
      const auto reduced = decode_png_reduced(c.bytes, factor);
      ASSERT_TRUE(reduced) << c.name << ": " << reduced.error();
      EXPECT_EQ(reduced->width, png_reduced_side(w, factor)) << c.name << " by " << factor;
      EXPECT_EQ(reduced->height, png_reduced_side(h, factor)) << c.name << " by " << factor;
      EXPECT_EQ(reduced->rgba, block_means(*whole, factor)) << c.name << " by " << factor;
    }
  }
  // 16 bits a channel come out at 8.
  const auto deep = decode_png_reduced(png_written(w, h, PNG_COLOR_TYPE_RGB, 16, false, rows_of(3, 2)), 2);
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->width, png_reduced_side(w, 2));
  EXPECT_EQ(deep->rgba[3], 255);
  // What the whole decode refuses, this refuses.
  for (const std::string& bytes :
       {std::string(), sarvik::testing::small_jpeg(), sarvik::testing::small_png().substr(0, 40),
        sarvik::testing::png_claiming(20000, 20000)})
    EXPECT_FALSE(decode_png_reduced(bytes, 4)) << bytes.size();
}

TEST(ImageCodec, ARaisedStopEndsTheDecodeAndALoweredOneChangesNothing) {
  const std::string pictures[] = {sarvik::testing::small_jpeg(64, 48), sarvik::testing::small_png(64, 48)};
  for (const std::string& bytes : pictures) {
    const std::atomic<bool> raised{true}, lowered{false};
    const auto stopped = decode_image(bytes, &raised);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), kDecodeStoppedText);
    const auto whole = decode_image(bytes, &lowered);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->rgba, decode_image(bytes)->rgba);
  }
  // Raised halfway through a decode of 100 megapixels, which takes seconds.
  const std::string large = sarvik::testing::large_png(10000, 10000);
  // Processor time of the decoding thread from the moment the stop is
  // raised, which a busy machine does not stretch.
  clockid_t decoding{};
  ASSERT_EQ(::pthread_getcpuclockid(::pthread_self(), &decoding), 0);
  const auto cpu_of = [decoding] {
    timespec t{};
    ::clock_gettime(decoding, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  std::atomic<bool> stop{false};
  std::chrono::nanoseconds at_stop{0};
  std::thread raise([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    at_stop = cpu_of();
    stop = true;
  });
  const auto stopped = decode_image(large, &stop);
  const auto at_end = cpu_of();
  raise.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), kDecodeStoppedText);
  // The whole decode takes more than 1.5 s of it.
  EXPECT_LT(at_end - at_stop, std::chrono::milliseconds(700)) << "the decode ran on after the stop";
}

TEST(ImageCodec, CropKeepsThePixelsOfTheBoxInsideThePicture) {
  // Each pixel holds its own coordinates, so a misplaced row or column shows.
  Image image{5, 4, std::vector<std::uint8_t>(5 * 4 * 4)};
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      image.rgba[(y * 5 + x) * 4 + 0] = std::uint8_t(x);
      image.rgba[(y * 5 + x) * 4 + 1] = std::uint8_t(y);
    }
  const Image inside = crop_pixels(image, 1, 2, 3, 2);
  ASSERT_EQ(inside.width, 3u);
  ASSERT_EQ(inside.height, 2u);
  EXPECT_EQ(inside.rgba[0], 1);
  EXPECT_EQ(inside.rgba[1], 2);
  EXPECT_EQ(inside.rgba[(1 * 3 + 2) * 4 + 0], 3);
  EXPECT_EQ(inside.rgba[(1 * 3 + 2) * 4 + 1], 3);

  // A box reaching past the edges keeps only what lies inside.
  const Image clipped = crop_pixels(image, 3, 1, 100, 100);
  EXPECT_EQ(clipped.width, 2u);
  EXPECT_EQ(clipped.height, 3u);
  EXPECT_EQ(clipped.rgba.size(), 2u * 3 * 4);

  EXPECT_EQ(crop_pixels(image, 5, 0, 1, 1).width, 0u);
  EXPECT_TRUE(crop_pixels(image, 0, 4, 1, 1).rgba.empty());
}

TEST(ImageCodec, JpegRowsStreamAPictureAndReportTheEncodersLimits) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> file(std::tmpfile());
  const std::uint32_t w = 16, h = 24;
  auto rows = start_jpeg_rows(file.get(), w, h, 75);
  ASSERT_TRUE(rows) << rows.error();
  // The top half green, the bottom half blue; the alpha byte is ignored.
  std::vector<std::uint8_t> row(w * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      row[x * 4 + 0] = 0, row[x * 4 + 1] = y < h / 2 ? 200 : 0, row[x * 4 + 2] = y < h / 2 ? 0 : 200;
      row[x * 4 + 3] = 0;
    }
    ASSERT_TRUE((*rows)->write_row(row.data()));
  }
  ASSERT_TRUE((*rows)->finish());
  std::fflush(file.get());
  std::rewind(file.get());
  std::string bytes;
  for (int c; (c = std::fgetc(file.get())) != EOF;) bytes.push_back(char(c));
  auto back = decode_image(bytes);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, w);
  EXPECT_EQ(back->height, h);
  EXPECT_NEAR(back->rgba[(2 * w + 3) * 4 + 1], 200, 8);
  EXPECT_NEAR(back->rgba[((h - 3) * w + 3) * 4 + 2], 200, 8);

  // libjpeg's own limit is a little under the format's 65535 rows.
  std::unique_ptr<std::FILE, Closer> other(std::tmpfile());
  auto tall = start_jpeg_rows(other.get(), 4, 65'520, 75);
  ASSERT_FALSE(tall);
  EXPECT_NE(tall.error().find("65500"), std::string::npos) << tall.error();
}

}  // namespace
}  // namespace sarvik::codec
