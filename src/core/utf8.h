#pragma once
// UTF-8 text helpers. Lengths and cuts count Unicode scalar values, the unit
// every "characters" limit of the product uses.

#include <cstddef>
#include <string>
#include <string_view>

namespace sarvik::utf8 {

bool is_valid(std::string_view s);

// Replaces each maximal invalid subsequence with U+FFFD.
std::string repair(std::string_view s);

std::size_t count_chars(std::string_view s);

// The first `n` scalar values of valid UTF-8 `s` (all of it when shorter).
std::string_view take_chars(std::string_view s, std::size_t n);

// The longest prefix of valid UTF-8 `s` of at most `max_bytes` bytes that ends
// on a scalar boundary.
std::string_view cut_bytes(std::string_view s, std::size_t max_bytes);

// Without leading and trailing Unicode White_Space (U+3000 and U+00A0 included).
std::string_view trim(std::string_view s);

// Trimmed; longer than `max` characters: the first `max`, trimmed, and "…".
// Invalid UTF-8 is repaired first.
std::string truncate_with_ellipsis(std::string_view text, std::size_t max);

// Full Unicode lower case, independent of the user's locale.
std::string to_lower(std::string_view s);

// Decodes the scalar at `pos` of valid UTF-8 and advances `pos` past it.
char32_t next_char(std::string_view s, std::size_t& pos);
void append_char(std::string& out, char32_t c);

bool is_white_space(char32_t c);

}  // namespace sarvik::utf8
