#pragma once
// Picture files to packed RGBA pixels and back to JPEG.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/image.h"
#include "core/result.h"

namespace sarvik::codec {

// Writes a picture of a size fixed at the start to an open file one RGBA row
// at a time, top to bottom, so the picture is never held whole.
class RgbaRowWriter {
 public:
  virtual ~RgbaRowWriter() = default;
  // One row of width * 4 bytes.
  virtual Result<void> write_row(const std::uint8_t* rgba) = 0;
  // After the last row: writes what ends the file (not closing it).
  virtual Result<void> finish() = 0;
};

// A JPEG stream of `width` x `height` at `quality` into `file`, which must
// outlive the writer; the alpha byte of each row is dropped, not blended.
Result<std::unique_ptr<RgbaRowWriter>> start_jpeg_rows(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                       int quality);

// JPEG of packed RGBA rows; the alpha byte is dropped, not blended.
Result<std::string> encode_jpeg(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba, int quality);

// The pixels of the box (left, top, width, height) that lie inside `image`,
// rows copied as they are; an empty picture when the box misses it.
Image crop_pixels(const Image& image, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height);

// A JPEG or PNG file of any layout (grey, colour, palette, with or without
// alpha, any depth), told apart by its signature. Pictures whose pixels would
// take more than 2 GiB are refused rather than allocated.
Result<Image> decode_image(std::string_view bytes);

}  // namespace sarvik::codec
