#include "editor/replace.h"

#include "core/utf8.h"

namespace sarvik::editor {

namespace {

// True when lower-casing keeps the byte length of every character, so that a
// byte position in the lowered copy is the same position in `s`.
bool lowers_in_place(std::string_view s) {
  if (!utf8::is_valid(s)) return false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = utf8::next_char(s, pos);
    if (c < 0x80) continue;
    const std::string_view one = s.substr(start, pos - start);
    if (utf8::to_lower(one).size() != one.size()) return false;
  }
  return true;
}

Replaced replace_matches(std::string_view text, std::string_view haystack, std::string_view needle,
                         std::string_view replacement) {
  Replaced out;
  std::size_t from = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, from)) {
    out.text.append(text.substr(from, at - from));
    out.text.append(replacement);
    ++out.count;
    from = at + needle.size();
  }
  out.text.append(text.substr(from));
  return out;
}

}  // namespace

Replaced replace_ignore_case(std::string_view text, std::string_view search, std::string_view replacement) {
  if (search.empty()) return {std::string(text), 0};
  if (!lowers_in_place(text) || !lowers_in_place(search)) return replace_matches(text, text, search, replacement);
  const std::string lowered_text = utf8::to_lower(text);
  const std::string lowered_search = utf8::to_lower(search);
  // Context rules (the final sigma) keep the length too; checked all the same.
  if (lowered_text.size() != text.size() || lowered_search.size() != search.size())
    return replace_matches(text, text, search, replacement);
  return replace_matches(text, lowered_text, lowered_search, replacement);
}

}  // namespace sarvik::editor
