#pragma once
// How often a log line or a message shows up in what a test captured.

#include <string_view>

namespace sarvik::testing {

inline int occurrences(std::string_view text, std::string_view part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace sarvik::testing
