#pragma once
// PNG encoding of packed RGBA pixels: whole small pictures in memory, and
// pictures of any height streamed to a file row by row.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/image_codec.h"
#include "core/result.h"

namespace sarvik::png {

// 8-bit RGBA, rows top-down without gaps. Empty pictures are refused.
Result<std::string> encode_rgba(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

// The format's limit on either side, 2^31 - 1.
inline constexpr std::uint32_t kMaxSide = 0x7fffffff;

// An 8-bit RGBA PNG of `width` x `height` into `file`, which must outlive the
// writer, compressed with zlib at `compression_level` (0 to 9) and libpng's
// own choice of row filters. Any size up to kMaxSide is written. Errors are
// libpng's texts.
Result<std::unique_ptr<codec::RgbaRowWriter>> start_rows(std::FILE* file, std::uint32_t width, std::uint32_t height,
                                                         int compression_level);

}  // namespace sarvik::png
