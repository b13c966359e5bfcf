#pragma once
// Picture files to packed RGBA pixels and back to JPEG.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace sarvik::codec {

// 8-bit RGBA, rows top-down without gaps.
struct RgbaPixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// JPEG of packed RGBA rows; the alpha byte is dropped, not blended.
Result<std::string> encode_jpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba, int quality);

// The pixels of the box (left, top, width, height) that lie inside `image`,
// rows copied as they are; an empty picture when the box misses it.
RgbaPixels crop_pixels(const RgbaPixels& image, std::uint32_t left, std::uint32_t top, std::uint32_t width,
                       std::uint32_t height);

// A JPEG or PNG file of any layout (grey, colour, palette, with or without
// alpha, any depth), told apart by its signature. Pictures whose pixels would
// take more than 2 GiB are refused rather than allocated.
Result<RgbaPixels> decode_image(std::string_view bytes);

}  // namespace sarvik::codec
