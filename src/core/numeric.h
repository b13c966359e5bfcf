#pragma once
// Conversions into 32-bit coordinates that never wrap: a value beyond the range
// sticks at its nearer limit, so a point far off screen stays off the same
// side, and not-a-number (a degenerate scale, say) becomes 0.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace sarvik {

inline std::int32_t saturate_i32(std::int64_t v) {
  return std::int32_t(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Toward zero.
inline std::int32_t truncate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(v);
}

// Halves away from zero.
inline std::int32_t round_half_away_i32(double v) { return truncate_i32(std::round(v)); }

}  // namespace sarvik
