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
// Appends the encoding of `bytes` to `out`, for texts that hold it in place.
void append_encoded(std::string& out, std::string_view bytes);
// The length of the encoding of `n` bytes.
constexpr std::size_t encoded_size(std::size_t n) { return (n + 2) / 3 * 4; }
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace sarvik::base64
