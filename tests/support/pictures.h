#pragma once
// Small real pictures, and pictures whose header claims a size their few
// bytes never hold (a decompression bomb's form).

#include <cstdint>
#include <cstdio>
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

// A picture of `w` x `h` as an upload of a huge page would have it: bands of
// colour with lines of dark marks, a few hundred kilobytes of PNG streamed
// row by row, so that making it never holds the picture whole.
inline std::string large_png(std::uint32_t w, std::uint32_t h) {
  std::FILE* file = std::tmpfile();
  if (!file) return {};
  std::string bytes;
  if (auto rows = png::start_rows(file, w, h, 6)) {
    std::vector<std::uint8_t> row(std::size_t(w) * 4);
    bool written = true;
    int drawn = -1;  // the band and marks the row holds
    for (std::uint32_t y = 0; y < h && written; ++y) {
      const std::uint8_t band = std::uint8_t(40 + (y / 256) * 37 % 200);
      const bool marks = y % 24 >= 6 && y % 24 < 18;
      const int kind = band * 2 + int(marks);
      for (std::uint32_t x = 0; x < w && kind != drawn; ++x) {
        const bool mark = marks && (x / 7) % 3 != 0 && (x / 64) % 5 != 4;
        row[x * 4 + 0] = mark ? 20 : band;
        row[x * 4 + 1] = mark ? 20 : std::uint8_t(255 - band);
        row[x * 4 + 2] = mark ? 30 : std::uint8_t((x / 512) * 29);
        row[x * 4 + 3] = 255;
      }
      drawn = kind;
      written = bool((*rows)->write_row(row.data()));
    }
    if (written && (*rows)->finish() && std::fflush(file) == 0) {
      std::rewind(file);
      char buffer[1 << 16];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    }
  }
  std::fclose(file);
  return bytes;
}

}  // namespace sarvik::testing
