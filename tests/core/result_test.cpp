#include "core/result.h"

#include <gtest/gtest.h>

namespace sarvik {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return error(std::string("not a digit: ") + c);
  return c - '0';
}

Result<int> sum_digits(const char* s) {
  int sum = 0;
  for (; *s; ++s) {
    SARVIK_ASSIGN_OR_RETURN(int d, parse_digit(*s));
    sum += d;
  }
  return sum;
}

Result<void> check(bool ok) {
  if (!ok) return error("failed");
  return {};
}

Result<void> both(bool a, bool b) {
  SARVIK_TRY(check(a));
  SARVIK_TRY(check(b));
  return {};
}

TEST(Result, PropagatesTheFirstError) {
  EXPECT_EQ(*sum_digits("123"), 6);
  EXPECT_EQ(sum_digits("1x2y").error(), "not a digit: x");
  EXPECT_TRUE(both(true, true).ok());
  EXPECT_EQ(both(true, false).error(), "failed");
}

}  // namespace
}  // namespace sarvik
