#include "core/base64.h"

#include <gtest/gtest.h>

namespace sarvik::base64 {
namespace {

TEST(Base64, RoundTripsEveryRemainder) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode(std::string_view(c.bytes)), c.text);
    const auto decoded = decode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.bytes);
  }
}

TEST(Base64, RefusesNonCanonicalText) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"Zg", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Z", "Invalid input length."},
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm 9v", "Invalid symbol 32, offset 2."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {"data:image/png;base64,Zm9v", "Invalid symbol 58, offset 4."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"Zg==Zg==", "Invalid symbol 61, offset 2."},
      {"Zm-_", "Invalid symbol 45, offset 2."},
  };
  for (const auto& c : cases) {
    const auto r = decode(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace sarvik::base64
