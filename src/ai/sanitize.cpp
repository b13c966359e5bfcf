#include "ai/sanitize.h"

#include <array>
#include <vector>

#include "core/regex.h"

namespace sarvik::ai {
namespace {

// The order matters: a 19-digit run must go whole before the 18-digit
// identity pattern can take part of it, and a mobile number that is an
// e-mail's local part goes before the e-mail pattern sees it.
constexpr std::array<std::string_view, 7> kPatterns{
    R"(\d{19})",
    R"(\d{17}[\dXx])",
    R"(\d{16,18})",
    R"([0-9A-HJ-NPQRTUWXY]{18})",
    // A mobile number as one run or in its written 3-4-4 groups.
    R"((?:\+86[ -]?)?1[3-9]\d(?:\d{8}|[ -]\d{4}[ -]\d{4}))",
    R"([\w.\-]+@[\w.\-]+\.\w+)",
    R"([京津沪渝冀豫云辽黑湘皖鲁新苏浙赣鄂桂甘晋蒙陕吉闽贵粤川青藏琼宁][A-Z][A-HJ-NP-Z0-9]{4,5}[A-HJ-NP-Z0-9挂学警港澳])",
};

// Compiled once for the process; the static's guard makes concurrent first
// callers wait for the one compilation.
const std::vector<regex::Regex>& patterns() {
  static const std::vector<regex::Regex> compiled = [] {
    std::vector<regex::Regex> out;
    out.reserve(kPatterns.size());
    // The patterns are fixed and valid, so compile() cannot fail here.
    for (std::string_view p : kPatterns) out.push_back(*regex::Regex::compile(p));
    return out;
  }();
  return compiled;
}

std::string replace_all(const regex::Regex& re, const std::string& text) {
  const auto matches = re.find_all(text);
  if (matches.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (const regex::Match& m : matches) {
    out.append(text, at, m.start - at);
    out += kHiddenMarker;
    at = m.end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

std::string sanitize_text(std::string_view text) {
  std::string current(text);
  for (const regex::Regex& re : patterns()) current = replace_all(re, current);
  return current;
}

}  // namespace sarvik::ai
