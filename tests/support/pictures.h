#pragma once
// Small real pictures, and pictures whose header claims a size their few
// bytes never hold (a decompression bomb's form).

#include <cstdint>
#include <string>
#include <vector>

#include "core/image_codec.h"
#include "core/png.h"

namespace sarvik::testing {

inline std::string small_jpeg(std::uint32_t w = 4, std::uint32_t h = 3) {
  const std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 200);
  return codec::encode_jpeg(w, h, rgba.data(), 80).value();
}

inline std::string small_png(std::uint32_t w = 4, std::uint32_t h = 3) {
  const std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 200);
  return png::encode_rgba(w, h, rgba.data()).value();
}

inline void put_u32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (24 - 8 * i)) & 0xff);
}

inline std::uint32_t crc32_of(const std::string& bytes, std::size_t from, std::size_t length) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = from; i < from + length; ++i) {
    crc ^= std::uint8_t(bytes[i]);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A small PNG with the width and height of its header (and the header's
// checksum) rewritten: libpng reads the claimed size and would allocate it.
inline std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  std::string bytes = small_png();
  // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
  put_u32(bytes, 16, w);
  put_u32(bytes, 20, h);
  put_u32(bytes, 29, crc32_of(bytes, 12, 17));
  return bytes;
}

// A small baseline JPEG with the size of its frame header rewritten.
inline std::string jpeg_claiming(std::uint16_t w, std::uint16_t h) {
  std::string bytes = small_jpeg();
  const std::size_t sof = bytes.find("\xFF\xC0");
  // Marker (2), length (2), precision (1), then height and width.
  bytes[sof + 5] = char(h >> 8);
  bytes[sof + 6] = char(h & 0xff);
  bytes[sof + 7] = char(w >> 8);
  bytes[sof + 8] = char(w & 0xff);
  return bytes;
}

}  // namespace sarvik::testing
