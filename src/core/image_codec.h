#pragma once
// Picture files to packed RGBA pixels and back to JPEG.

#include <atomic>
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

// The largest picture the program takes in: a few hundred bytes of PNG can
// claim 20000 x 20000 pixels, and each decode of those would take gigabytes.
// Above any screen the program records (eight 4K screens side by side).
inline constexpr std::uint32_t kMaxPictureSide = 16384;
inline constexpr std::uint64_t kMaxPicturePixels = 100'000'000;

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a JPEG or PNG file's header gives, read without decoding a pixel;
// an error for any other bytes, an unreadable header, an empty picture or
// one above the limits.
Result<PictureSize> read_picture_size(std::string_view bytes);

// Nothing when every row of the JPEG or PNG `bytes` decodes (a file cut
// short, or with damaged data, does not), read one row at a time so that no
// more than a row of pixels is held; the header is checked against the
// limits first, as read_picture_size does.
Result<void> check_whole_picture(std::string_view bytes);

// A JPEG or PNG file of any layout (grey, colour, palette, with or without
// alpha, any depth), told apart by its signature. The size is checked from
// the header first: a picture above the limits is refused before anything
// is allocated for it. With `stop`, the decode gives up soon after it is
// raised, with kDecodeStoppedText: the program's end does not wait for a
// large picture.
Result<Image> decode_image(std::string_view bytes, const std::atomic<bool>* stop = nullptr);

inline constexpr const char* kDecodeStoppedText = "decode stopped";

// A JPEG decoded at `eighths` eighths of its size (1 to 8, each side rounded
// up): libjpeg scales in its inverse transform, for a fraction of the cost of
// a full decode and a resample. An error for any other bytes.
Result<Image> decode_jpeg_scaled(std::string_view bytes, unsigned eighths);

// A PNG decoded one row at a time, each `factor` x `factor` block of its
// pixels averaged into one (the last blocks of a side may be smaller; each
// side is rounded up), so that no more than a row of the full picture is
// held: a picture's thumbnail costs its own size, not the picture's. An
// interlaced PNG is reduced from its last pass (every second row), which
// holds rows of every column. An error for any other bytes.
Result<Image> decode_png_reduced(std::string_view bytes, std::uint32_t factor);

// The width or height a decode at `factor` gives a side of `side` pixels.
constexpr std::uint32_t png_reduced_side(std::uint32_t side, std::uint32_t factor) {
  return std::uint32_t((std::uint64_t(side) + factor - 1) / factor);
}

// The width or height a decode at `eighths` eighths gives a side of `side` pixels.
constexpr std::uint32_t jpeg_scaled_side(std::uint32_t side, unsigned eighths) {
  return std::uint32_t((std::uint64_t(side) * eighths + 7) / 8);
}

}  // namespace sarvik::codec
