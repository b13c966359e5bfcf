#pragma once
// Standard Base64 with padding, in its one canonical form: decoding refuses
// anything an encoder would not have written (missing padding, non-zero
// trailing bits, whitespace, data-URL prefixes).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace sarvik::base64 {

std::string encode(std::string_view bytes);
std::string encode(const std::vector<std::uint8_t>& bytes);
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace sarvik::base64
