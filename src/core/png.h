#pragma once
// PNG encoding of packed RGBA pixels, for the small pictures handed to text
// recognition as files.

#include <cstdint>
#include <string>

#include "core/result.h"

namespace sarvik::png {

// 8-bit RGBA, rows top-down without gaps. Empty pictures are refused.
Result<std::string> encode_rgba(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba);

}  // namespace sarvik::png
