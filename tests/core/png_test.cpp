#include "core/png.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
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

}  // namespace
}  // namespace sarvik::png
