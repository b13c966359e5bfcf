#pragma once
// The machine's load averages, printed beside each figure: a ratio means
// little without the load it was measured at.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sarvik::bench {

inline std::string load_now() {
  double load[3] = {};
  if (::getloadavg(load, 3) < 0) return "unknown";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %.1f %.1f", load[0], load[1], load[2]);
  return text;
}

}  // namespace sarvik::bench
