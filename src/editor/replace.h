#pragma once
// Case-insensitive replacement in step texts.

#include <cstdint>
#include <string>
#include <string_view>

namespace sarvik::editor {

struct Replaced {
  std::string text;
  std::uint64_t count = 0;
};

// Replaces every non-overlapping occurrence of `search`, left to right,
// ignoring case by the full Unicode lower-case mapping; the text outside the
// matches and the replacement keep their own case. When lower-casing changes
// the byte length of any character of `text` or `search` (U+0130, U+212A),
// positions in the lowered copy would not line up with the text, so that
// text is matched case-sensitively instead. An empty search changes nothing.
Replaced replace_ignore_case(std::string_view text, std::string_view search, std::string_view replacement);

}  // namespace sarvik::editor
