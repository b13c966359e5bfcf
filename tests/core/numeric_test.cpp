#include "core/numeric.h"

#include <gtest/gtest.h>

#include <limits>

namespace sarvik {
namespace {

constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
constexpr auto kMin = std::numeric_limits<std::int32_t>::min();

TEST(NumericTest, RoundAndTruncateFromDouble) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double v;
    std::int32_t rounded, truncated;
  };
  const Case cases[] = {
      {0.5, 1, 0},
      {-0.5, -1, 0},
      {1.5, 2, 1},
      {-1.5, -2, -1},
      {2.4999, 2, 2},
      {-0.4, 0, 0},
      {nan, 0, 0},
      {inf, kMax, kMax},
      {-inf, kMin, kMin},
      {1e12, kMax, kMax},
      {-1e12, kMin, kMin},
      // Just inside the range, rounding up must stick at the limit, not wrap.
      {2147483647.5, kMax, kMax},
      {2147483646.5, kMax, 2147483646},
      {-2147483648.5, kMin, kMin},
      {-2147483647.5, kMin, -2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_half_away_i32(c.v), c.rounded) << c.v;
    EXPECT_EQ(truncate_i32(c.v), c.truncated) << c.v;
  }
}

TEST(NumericTest, SaturateFrom64Bits) {
  struct Case {
    std::int64_t v;
    std::int32_t want;
  };
  const Case cases[] = {
      {0, 0},
      {-7, -7},
      {kMax, kMax},
      {std::int64_t(kMax) + 1, kMax},
      {std::int64_t(kMin) - 1, kMin},
      {std::numeric_limits<std::int64_t>::max(), kMax},
      {std::numeric_limits<std::int64_t>::min(), kMin},
  };
  for (const auto& c : cases) EXPECT_EQ(saturate_i32(c.v), c.want) << c.v;
}

}  // namespace
}  // namespace sarvik
