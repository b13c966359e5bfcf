#include "core/utf8.h"

#include <gtest/gtest.h>

namespace sarvik::utf8 {
namespace {

TEST(Utf8, RepairReplacesMaximalInvalidSubparts) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"abc", "abc"},
      {"a\xffz", "a\uFFFDz"},
      {"\xe5\xb2", "\uFFFD"},  // truncated 3-byte sequence: one replacement
      {"\xe5\xb2x", "\uFFFDx"},
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate: each byte on its own
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
      {"\xf0\x9f\x98", "\uFFFD"},
      {"岚栈", "岚栈"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair(c.in), c.out);
    EXPECT_TRUE(is_valid(repair(c.in)));
  }
  EXPECT_FALSE(is_valid("\xe5\xb2"));
}

TEST(Utf8, CountsAndCutsByScalar) {
  const std::string s = "a岚😀b";
  EXPECT_EQ(count_chars(s), 4u);
  EXPECT_EQ(take_chars(s, 0), "");
  EXPECT_EQ(take_chars(s, 2), "a岚");
  EXPECT_EQ(take_chars(s, 3), "a岚😀");
  EXPECT_EQ(take_chars(s, 10), s);
  struct Case {
    std::size_t limit;
    const char* prefix;
  } cuts[] = {{0, ""}, {1, "a"}, {2, "a"}, {3, "a"}, {4, "a岚"}, {7, "a岚"}, {8, "a岚😀"}, {100, "a岚😀b"}};
  for (const auto& c : cuts) EXPECT_EQ(cut_bytes(s, c.limit), c.prefix) << c.limit;
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000 \t岚\u00A0栈\n\u00A0\u2003"), "岚\u00A0栈");
  EXPECT_EQ(trim("\u3000"), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
}

TEST(Utf8, LowerCaseIsFullUnicode) {
  EXPECT_EQ(to_lower("ABC Ünï ΣΑΣ"), "abc ünï σας");  // final sigma
  EXPECT_EQ(to_lower("İ"), "i\u0307");                // expands to two scalars
  EXPECT_EQ(to_lower("岚栈"), "岚栈");
}

TEST(TruncateWithEllipsis, CountsCharacters) {
  struct Case {
    const char* text;
    std::size_t max;
    const char* expected;
  };
  const Case cases[] = {
      {"一二三四五六七八九十甲乙", 10, "一二三四五六七八九十…"},
      {"一二三四五六七八九十", 10, "一二三四五六七八九十"},
      {"abcdefghi jk", 10, "abcdefghi…"},  // the tenth character is a blank
      {"word", 0, "…"},
      {"  abc  ", 3, "abc"},
      {"\u3000abc\u00a0", 3, "abc"},
      {"   ", 10, ""},
      {"", 10, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_with_ellipsis(c.text, c.max), c.expected) << c.text;
  const auto cut = truncate_with_ellipsis("一二三四五六七八九十甲乙", 10);
  EXPECT_EQ(utf8::count_chars(cut), 11u);
  EXPECT_EQ(cut.size(), 33u);
}

}  // namespace
}  // namespace sarvik::utf8
