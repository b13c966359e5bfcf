#pragma once
// PNG files compressed in strips of rows on several threads at once. Each
// strip is filtered and deflated on its own (its first row refers to no row
// above it, its deflate data ends on a byte boundary), and the writer joins
// the strips, in order, into the file's one zlib stream.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/result.h"

namespace sarvik::png {

// What the file stores of each RGBA pixel: all of it, or the colour alone
// for a picture known to be opaque.
enum class StripPixels { rgb, rgba };

struct Strip {
  std::string deflated;     // raw deflate data, flushed to a byte boundary
  std::uint32_t adler = 1;  // Adler-32 of the filtered bytes
  std::uint64_t filtered_bytes = 0;
  std::uint32_t rows = 0;
};

// Filters `rows` rows of packed RGBA (`width` * 4 bytes each) with the row
// filter that leaves the smallest sum of magnitudes, and deflates them with
// zlib at `level` (0 to 9). Safe to call from any thread.
Result<Strip> compress_strip(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t rows, StripPixels pixels,
                             int level);

class StripWriter {
 public:
  // Writes the signature and the header of a `width` x `height` PNG to
  // `file`, which must outlive the writer.
  static Result<std::unique_ptr<StripWriter>> start(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                    StripPixels pixels);

  // The next strip, in row order. Errors are the system's texts.
  Result<void> write(const Strip& strip);
  // Ends the stream and the file; fails when the strips did not hold every row.
  Result<void> finish();

 private:
  StripWriter(std::FILE* file, std::uint32_t height) : file_(file), height_(height) {}
  Result<void> chunk(const char type[4], std::string_view data);

  std::FILE* file_;
  std::uint32_t height_;
  std::uint64_t rows_ = 0;
  std::uint32_t adler_ = 1;
  bool started_stream_ = false;
};

}  // namespace sarvik::png
