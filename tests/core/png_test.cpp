#include "core/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace sarvik::png {
namespace {

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded decode(const std::string& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) << image.message;
  image.format = PNG_FORMAT_RGBA;
  Decoded out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) << image.message;
  return out;
}

TEST(PngTest, EncodedPixelsReadBackExactly) {
  const std::uint32_t w = 37, h = 5;  // odd width: rows are not padded
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = std::uint8_t(i * 7 + i / 13);
  auto bytes = encode_rgba(w, h, rgba.data());
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_EQ(bytes->substr(1, 3), "PNG");
  const Decoded back = decode(*bytes);
  EXPECT_EQ(back.width, w);
  EXPECT_EQ(back.height, h);
  EXPECT_EQ(back.rgba, rgba);
}

TEST(PngTest, EmptyPictureIsRefused) {
  const std::uint8_t pixel[4] = {1, 2, 3, 4};
  EXPECT_FALSE(encode_rgba(0, 1, pixel));
  EXPECT_FALSE(encode_rgba(1, 0, pixel));
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads a streamed file back row by row, past libpng's default limit of a
// million rows, and hands every row to `check`.
template <class Check>
void read_rows(std::FILE* file, std::uint32_t* width, std::uint32_t* height, Check&& check) {
  std::rewind(file);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<std::uint8_t> row;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    FAIL() << "libpng could not read the file back";
  }
  png_init_io(png, file);
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  row.resize(png_get_rowbytes(png, info));
  for (std::uint32_t y = 0; y < *height; ++y) {
    png_read_row(png, row.data(), nullptr);
    check(y, row);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

TEST(PngRows, StreamedRowsReadBackExactly) {
  const std::uint32_t w = 5, h = 7;
  File file(std::tmpfile());
  auto rows = start_rows(file.get(), w, h, 6);
  ASSERT_TRUE(rows) << rows.error();
  std::vector<std::uint8_t> row(w * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t(y * 40 + i);
    ASSERT_TRUE((*rows)->write_row(row.data()));
  }
  ASSERT_TRUE((*rows)->finish());
  std::fflush(file.get());
  std::uint32_t rw = 0, rh = 0;
  read_rows(file.get(), &rw, &rh, [&](std::uint32_t y, const std::vector<std::uint8_t>& got) {
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], std::uint8_t(y * 40 + i)) << y << "," << i;
  });
  EXPECT_EQ(rw, w);
  EXPECT_EQ(rh, h);
}

TEST(PngRows, MoreThanAMillionRowsAreWritten) {
  const std::uint32_t h = 1'200'000;
  File file(std::tmpfile());
  auto rows = start_rows(file.get(), 1, h, 1);
  ASSERT_TRUE(rows) << rows.error();
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t px[4] = {std::uint8_t(y), std::uint8_t(y >> 8), std::uint8_t(y >> 16), 255};
    ASSERT_TRUE((*rows)->write_row(px));
  }
  ASSERT_TRUE((*rows)->finish());
  std::fflush(file.get());
  std::uint32_t rw = 0, rh = 0, wrong = 0;
  read_rows(file.get(), &rw, &rh, [&](std::uint32_t y, const std::vector<std::uint8_t>& got) {
    wrong += got[0] != std::uint8_t(y) || got[1] != std::uint8_t(y >> 8) || got[2] != std::uint8_t(y >> 16);
  });
  EXPECT_EQ(rh, h);
  EXPECT_EQ(wrong, 0u);
}

TEST(PngRows, WriteFailuresAreReported) {
  File file(std::tmpfile());
  EXPECT_FALSE(start_rows(file.get(), 0, 3, 6));
  // A stream opened for reading only refuses every write.
  File read_only(std::fopen("/dev/null", "rb"));
  auto rows = start_rows(read_only.get(), 2, 2, 6);
  Result<void> outcome = rows ? Result<void>() : Result<void>(error(rows.error()));
  if (rows) {
    const std::uint8_t row[8] = {};
    for (int y = 0; y < 2 && outcome; ++y) outcome = (*rows)->write_row(row);
    if (outcome) outcome = (*rows)->finish();
  }
  EXPECT_FALSE(outcome);
  EXPECT_FALSE(outcome.error().empty());
}

}  // namespace
}  // namespace sarvik::png
