#include "settings/json_repair.h"

#include <cctype>

namespace sarvik::settings {

namespace {

std::size_t valid_escape_length(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return 0;
  switch (text[at + 1]) {
    case '"':
    case '/':
    case '\\':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return 2;
    case 'u':
      if (at + 6 > text.size()) return 0;
      for (std::size_t i = at + 2; i < at + 6; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return 0;
      return 6;
    default: return 0;
  }
}

}  // namespace

std::string repair_json_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    if (i + 1 == text.size()) {
      // A final backslash escapes nothing that doubling it would mend.
      out.push_back('\\');
      ++i;
    } else if (const std::size_t n = valid_escape_length(text, i)) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out += "\\\\";
      ++i;
    }
  }
  return out;
}

}  // namespace sarvik::settings
