#include "core/png_strips.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace sarvik::png {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string contents(std::FILE* file) {
  std::rewind(file);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) out.append(buffer, n);
  return out;
}

// libpng's reading of the file as RGBA; empty when it refuses the file.
std::vector<std::uint8_t> read_back(const std::string& bytes, std::uint32_t w, std::uint32_t h) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  return out;
}

// Flat runs, ramps across and down and noise, so that rows pick different
// filters, with a few translucent pixels for the RGBA case.
std::vector<std::uint8_t> picture(std::uint32_t w, std::uint32_t h, bool opaque) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
      noise = noise * 1103515245 + 12345;
      const int band = int(y / 7 % 4);
      p[0] = band == 0   ? 200
             : band == 1 ? std::uint8_t(x * 3)
             : band == 2 ? std::uint8_t(y * 5)
                         : std::uint8_t(noise >> 16);
      p[1] = std::uint8_t(x + y);
      p[2] = band == 3 ? std::uint8_t(noise >> 24) : 40;
      p[3] = opaque || (x + y) % 5 ? 255 : std::uint8_t(x * 11);
    }
  return rgba;
}

TEST(PngStrips, StripsCompressedApartJoinIntoOneFileThatLibpngReadsExactly) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::uint32_t> strips;  // rows per strip
    StripPixels pixels;
    int level;
  };
  const Case cases[] = {
      {"opaque, colour only", 61, 50, {1, 20, 29}, StripPixels::rgb, 6},
      {"translucent, all four channels", 33, 40, {17, 23}, StripPixels::rgba, 6},
      {"one strip, stored", 5, 9, {9}, StripPixels::rgba, 0},
      {"one pixel wide, fastest", 1, 12, {4, 4, 4}, StripPixels::rgb, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rgba = picture(c.width, c.height, c.pixels == StripPixels::rgb);
    File file(std::tmpfile());
    auto writer = StripWriter::start(file.get(), c.width, c.height, c.pixels);
    ASSERT_TRUE(writer) << writer.error();
    std::uint32_t row = 0;
    for (const std::uint32_t rows : c.strips) {
      auto strip = compress_strip(rgba.data() + std::size_t(row) * c.width * 4, c.width, rows, c.pixels, c.level);
      ASSERT_TRUE(strip) << strip.error();
      ASSERT_TRUE((*writer)->write(*strip));
      row += rows;
    }
    ASSERT_TRUE((*writer)->finish());
    std::fflush(file.get());
    const std::string bytes = contents(file.get());
    EXPECT_EQ(read_back(bytes, c.width, c.height), rgba);
    // libpng checks the chunk checksums and zlib the stream's; pngcheck the rest.
    if (std::FILE* check = std::fopen("/usr/bin/pngcheck", "rb")) {
      std::fclose(check);
      const std::string path = ::testing::TempDir() + "/strips.png";
      std::FILE* out = std::fopen(path.c_str(), "wb");
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
      EXPECT_EQ(std::system(("pngcheck -q " + path + " >/dev/null").c_str()), 0);
      std::remove(path.c_str());
    }
  }
}

TEST(PngStrips, MissingRowsOrAnEmptyPictureAreRefused) {
  EXPECT_FALSE(StripWriter::start(File(std::tmpfile()).get(), 0, 4, StripPixels::rgb));
  const auto rgba = picture(8, 10, true);
  File file(std::tmpfile());
  auto writer = StripWriter::start(file.get(), 8, 10, StripPixels::rgb);
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write(compress_strip(rgba.data(), 8, 6, StripPixels::rgb, 6).value()));
  const auto finished = (*writer)->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "the strips hold 6 rows of 10");
}

}  // namespace
}  // namespace sarvik::png
