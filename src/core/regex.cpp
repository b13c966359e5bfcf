#include "core/regex.h"

#include <re2/re2.h>

namespace sarvik::regex {

namespace {

// Unicode White_Space: the controls TAB to CR, NEL and the separators.
constexpr std::string_view kSpaceItems = R"(\t-\r\x{85}\p{Z})";
// Everything else, spelled out because a bracket cannot hold a negated class.
constexpr std::string_view kNonSpaceItems =
    R"(\x00-\x08\x0e-\x1f\x21-\x{84}\x{86}-\x{9f}\x{a1}-\x{167f}\x{1681}-\x{1fff})"
    R"(\x{200b}-\x{2027}\x{202a}-\x{202e}\x{2030}-\x{205e}\x{2060}-\x{2fff}\x{3001}-\x{10ffff})";
// Letters, marks, decimal digits and connector punctuation.
constexpr std::string_view kWordItems = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

// What an escape letter becomes outside brackets; empty for one kept as written.
std::string outside_brackets(char letter) {
  switch (letter) {
    case 's': return "[" + std::string(kSpaceItems) + "]";
    case 'S': return "[^" + std::string(kSpaceItems) + "]";
    case 'd': return R"(\p{Nd})";
    case 'D': return R"(\P{Nd})";
    case 'w': return "[" + std::string(kWordItems) + "]";
    case 'W': return "[^" + std::string(kWordItems) + "]";
    default: return {};
  }
}

std::string inside_brackets(char letter) {
  switch (letter) {
    case 's': return std::string(kSpaceItems);
    case 'S': return std::string(kNonSpaceItems);
    case 'd': return R"(\p{Nd})";
    case 'D': return R"(\P{Nd})";
    case 'w': return std::string(kWordItems);
    default: return {};
  }
}

// Bytes of the code point at `pos`; 1 for a byte that starts none.
std::size_t code_point_length(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  const std::size_t len = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 1;
  if (pos + len > text.size()) return 1;
  for (std::size_t i = 1; i < len; ++i)
    if ((static_cast<unsigned char>(text[pos + i]) & 0xC0) != 0x80) return 1;
  return len;
}

}  // namespace

std::string with_unicode_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 16);
  bool in_brackets = false;
  std::size_t bracket_body = 0;  // where a bracket's items begin: a "]" there is literal
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size()) {
      const char letter = pattern[i + 1];
      if (letter == 'Q') {
        const std::size_t stop = pattern.find("\\E", i + 2);
        const std::size_t end = stop == std::string_view::npos ? pattern.size() : stop + 2;
        out.append(pattern.substr(i, end - i));
        i = end;
        continue;
      }
      const std::string replacement = in_brackets ? inside_brackets(letter) : outside_brackets(letter);
      if (!replacement.empty())
        out += replacement;
      else
        out.append(pattern.substr(i, 2));
      i += 2;
      continue;
    }
    if (in_brackets) {
      if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
        // A POSIX class such as [:alpha:]: its "]" does not close the bracket.
        const std::size_t stop = pattern.find(":]", i + 2);
        if (stop != std::string_view::npos) {
          out.append(pattern.substr(i, stop + 2 - i));
          i = stop + 2;
          continue;
        }
      }
      if (c == ']' && i != bracket_body) in_brackets = false;
      out.push_back(c);
      ++i;
      continue;
    }
    out.push_back(c);
    ++i;
    if (c == '[') {
      in_brackets = true;
      if (i < pattern.size() && pattern[i] == '^') out.push_back(pattern[i++]);
      bracket_body = i;
    }
  }
  return out;
}

Result<Regex> Regex::compile(std::string_view pattern) {
  const std::string rewritten = with_unicode_classes(pattern);
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_longest_match(false);
  // A refused pattern is the caller's to report; RE2 would print it.
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(rewritten, options);
  if (!re->ok()) return error(re->error());
  return Regex(std::move(re));
}

std::optional<Match> Regex::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::nullopt;
  re2::StringPiece whole(text.data(), text.size());
  re2::StringPiece found;
  if (!re_->Match(whole, from, text.size(), RE2::UNANCHORED, &found, 1)) return std::nullopt;
  const auto start = std::size_t(found.data() - text.data());
  return Match{start, start + found.size()};
}

std::vector<Match> Regex::find_all(std::string_view text) const {
  std::vector<Match> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    const auto match = find(text, from);
    if (!match) break;
    out.push_back(*match);
    if (match->end > match->start)
      from = match->end;
    else if (match->end < text.size())
      from = match->end + code_point_length(text, match->end);
    else
      break;
  }
  return out;
}

}  // namespace sarvik::regex
