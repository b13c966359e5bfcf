#include "core/png_strips.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace sarvik::png {

namespace {

// The five row filters of the format, each with the sum of the magnitudes
// of the bytes it leaves (as signed bytes), in one pass. `up` is null for a
// row that may not refer to the one above it; only the first two filters are
// asked for such a row. One function per type, and the first pixel apart
// from the rest, so that the main loop has no choice inside it and the
// compiler can work on many bytes at once.
template <int type>
std::uint64_t filter_row_as(const std::uint8_t* row, const std::uint8_t* up, std::size_t length, std::size_t bpp,
                            std::uint8_t* out) {
  const auto predict = [](int a, int b, int c) {
    if constexpr (type == 1) return a;
    if constexpr (type == 2) return b;
    if constexpr (type == 3) return (a + b) >> 1;
    if constexpr (type == 4) {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
    }
    return 0;
  };
  const auto magnitude = [](std::uint8_t v) { return std::uint32_t(std::abs(int(std::int8_t(v)))); };
  std::uint64_t sum = 0;
  const std::size_t head = std::min(bpp, length);
  for (std::size_t i = 0; i < head; ++i) {
    const int b = type >= 2 ? up[i] : 0;
    out[i] = std::uint8_t(row[i] - predict(0, b, 0));
    sum += magnitude(out[i]);
  }
  // Sums of a few thousand bytes at most 128 each fit 32 bits; longer rows
  // are summed in pieces.
  constexpr std::size_t kPiece = std::size_t(1) << 24;
  for (std::size_t from = head; from < length; from += kPiece) {
    const std::size_t to = std::min(length, from + kPiece);
    std::uint32_t part = 0;
    for (std::size_t i = from; i < to; ++i) {
      const int a = row[i - bpp];
      const int b = type >= 2 ? up[i] : 0;
      const int c = type >= 2 ? up[i - bpp] : 0;
      const std::uint8_t v = std::uint8_t(row[i] - predict(a, b, c));
      out[i] = v;
      part += magnitude(v);
    }
    sum += part;
  }
  return sum;
}

std::uint64_t filter_row(const std::uint8_t* row, const std::uint8_t* up, std::size_t length, std::size_t bpp, int type,
                         std::uint8_t* out) {
  switch (type) {
    case 1: return filter_row_as<1>(row, up, length, bpp, out);
    case 2: return filter_row_as<2>(row, up, length, bpp, out);
    case 3: return filter_row_as<3>(row, up, length, bpp, out);
    case 4: return filter_row_as<4>(row, up, length, bpp, out);
    default: return filter_row_as<0>(row, up, length, bpp, out);
  }
}

void put_u32(std::string& out, std::uint32_t v) {
  out += char(v >> 24);
  out += char(v >> 16);
  out += char(v >> 8);
  out += char(v);
}

std::string system_text() { return std::error_code(errno, std::generic_category()).message(); }

}  // namespace

Result<Strip> compress_strip(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t rows, StripPixels pixels,
                             int level) {
  const std::size_t bpp = pixels == StripPixels::rgb ? 3 : 4;
  const std::size_t length = std::size_t(width) * bpp;
  Strip strip;
  strip.rows = rows;
  z_stream z{};
  // Raw deflate: the writer adds the zlib header and checksum once for all strips.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return error("deflate: out of memory");
  // Each row's best filtering so far and the one being tried, with the type
  // byte in front, swapped rather than copied.
  std::vector<std::uint8_t> previous(length), current(length), best(length + 1), trial(length + 1);
  std::vector<unsigned char> out(deflateBound(&z, uLong((length + 1) * rows)) + 64);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  for (std::uint32_t y = 0; y < rows; ++y) {
    const std::uint8_t* source = rgba + std::size_t(y) * width * 4;
    if (bpp == 4) {
      std::memcpy(current.data(), source, length);
    } else {
      for (std::size_t x = 0; x < width; ++x) std::memcpy(&current[x * 3], source + x * 4, 3);
    }
    const std::uint8_t* up = y > 0 ? previous.data() : nullptr;
    std::uint64_t best_sum = UINT64_MAX;
    // Filters that read the row above are left out on a strip's first row.
    for (int type = 0; type < (up ? 5 : 2); ++type) {
      const std::uint64_t sum = filter_row(current.data(), up, length, bpp, type, trial.data() + 1);
      if (sum < best_sum) {
        best_sum = sum;
        trial[0] = std::uint8_t(type);
        std::swap(best, trial);
      }
    }
    strip.adler = std::uint32_t(adler32(strip.adler, best.data(), uInt(best.size())));
    strip.filtered_bytes += best.size();
    z.next_in = best.data();
    z.avail_in = uInt(best.size());
    const int flush = y + 1 == rows ? Z_SYNC_FLUSH : Z_NO_FLUSH;
    // Full output space may hide more output: deflate is asked again.
    do {
      if (z.avail_out == 0) {
        const std::size_t used = out.size();
        out.resize(out.size() * 2);
        z.next_out = out.data() + used;
        z.avail_out = uInt(out.size() - used);
      }
      if (deflate(&z, flush) == Z_STREAM_ERROR) {
        deflateEnd(&z);
        return error("deflate failed");
      }
    } while (z.avail_in > 0 || z.avail_out == 0);
    std::swap(previous, current);
  }
  strip.deflated.assign(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
  deflateEnd(&z);
  return strip;
}

Result<std::unique_ptr<StripWriter>> StripWriter::start(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                        StripPixels pixels) {
  if (width == 0 || height == 0) return error("empty picture");
  if (width > 0x7fffffffu || height > 0x7fffffffu) return error("picture larger than a PNG can hold");
  std::unique_ptr<StripWriter> writer(new StripWriter(file, height));
  if (std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, file) != 8) return error(system_text());
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header += char(8);                                   // bits per channel
  header += char(pixels == StripPixels::rgb ? 2 : 6);  // colour type
  header += std::string(3, '\0');                      // deflate, adaptive filters, no interlace
  SARVIK_TRY(writer->chunk("IHDR", header));
  return writer;
}

Result<void> StripWriter::chunk(const char type[4], std::string_view data) {
  std::string head;
  put_u32(head, std::uint32_t(data.size()));
  head.append(type, 4);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  // zlib takes no data pointer as a request for its initial value.
  if (!data.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
  std::string tail;
  put_u32(tail, std::uint32_t(crc));
  if (std::fwrite(head.data(), 1, head.size(), file_) != head.size() ||
      (!data.empty() && std::fwrite(data.data(), 1, data.size(), file_) != data.size()) ||
      std::fwrite(tail.data(), 1, tail.size(), file_) != tail.size())
    return error(system_text());
  return {};
}

Result<void> StripWriter::write(const Strip& strip) {
  // The zlib header: deflate with a 32 KiB window, no preset dictionary.
  if (!started_stream_) {
    SARVIK_TRY(chunk("IDAT", std::string_view("\x78\x9c", 2)));
    started_stream_ = true;
  }
  // A chunk holds less than 2 GiB.
  constexpr std::size_t kChunkBytes = std::size_t(1) << 30;
  for (std::size_t at = 0; at < strip.deflated.size(); at += kChunkBytes)
    SARVIK_TRY(chunk("IDAT", std::string_view(strip.deflated).substr(at, kChunkBytes)));
  adler_ = std::uint32_t(adler32_combine(adler_, strip.adler, z_off_t(strip.filtered_bytes)));
  rows_ += strip.rows;
  return {};
}

Result<void> StripWriter::finish() {
  if (rows_ != height_)
    return error("the strips hold " + std::to_string(rows_) + " rows of " + std::to_string(height_));
  // An empty final block with fixed codes ends the deflate data.
  std::string end("\x03\x00", 2);
  put_u32(end, adler_);
  SARVIK_TRY(chunk("IDAT", end));
  SARVIK_TRY(chunk("IEND", {}));
  return {};
}

}  // namespace sarvik::png
