#include "core/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvik::regex {
namespace {

std::vector<Match> all(const std::string& pattern, const std::string& text) {
  auto re = Regex::compile(pattern);
  EXPECT_TRUE(re.ok()) << pattern << ": " << re.error();
  return re ? re->find_all(text) : std::vector<Match>{};
}

TEST(Regex, MatchesLeftmostFirstWithoutOverlapInBytes) {
  struct Case {
    const char* pattern;
    std::string text;
    std::vector<Match> matches;
  };
  const Case cases[] = {
      // The first alternative that matches wins, not the longest.
      {"a|ab", "ab", {{0, 1}}},
      {"(?:ab|a)b*", "abbb", {{0, 4}}},
      {"[0-9]{2}", "12345", {{0, 2}, {2, 4}}},
      // Byte offsets: each Chinese character is three bytes.
      {"密码", "你的密码", {{6, 12}}},
      // A negated bracket takes a whole character.
      {"[^a]", "中", {{0, 3}}},
      // Case folding is Unicode's: the Kelvin sign folds to k.
      {"(?i)k", "K\xE2\x84\xAA", {{0, 1}, {1, 4}}},
      // An empty match resumes one code point further, never inside a character.
      {"x*", "中x", {{0, 0}, {3, 4}, {4, 4}}},
      {"", "ab", {{0, 0}, {1, 1}, {2, 2}}},
      {"", "", {{0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(all(c.pattern, c.text), c.matches) << c.pattern << " on " << c.text;
}

TEST(Regex, ShorthandClassesAreUnicodeInsideAndOutsideBrackets) {
  const std::string ideographic_space = "\xE3\x80\x80";  // U+3000
  const std::string full_width_one = "\xEF\xBC\x91";     // U+FF11
  struct Case {
    const char* pattern;
    std::string text;
    std::vector<Match> matches;
  };
  const Case cases[] = {
      {R"(\s)", "a" + ideographic_space, {{1, 4}}},
      {R"([\s,])", "," + ideographic_space, {{0, 1}, {1, 4}}},
      {R"([^\s]+)", "ab" + ideographic_space + "c", {{0, 2}, {5, 6}}},
      {R"(\S+)", "ab" + ideographic_space + "c", {{0, 2}, {5, 6}}},
      {R"([\S]+)",
       "ab\xC2\xA0"
       "c",
       {{0, 2}, {4, 5}}},  // U+00A0 is a space too
      {R"(\d)", full_width_one, {{0, 3}}},
      {R"([\d])", full_width_one, {{0, 3}}},
      {R"(\D)", full_width_one + "x", {{3, 4}}},
      {R"(\w+)", "密码_1 x", {{0, 8}, {9, 10}}},
      {R"([\w-]+)", "é-z", {{0, 4}}},
      {R"(\W)", "中!", {{3, 4}}},
      // Escaped backslashes, literal text and POSIX classes are left alone.
      {R"(\\s)", "\\s", {{0, 2}}},
      {R"(\Q\s\E)", "\\s", {{0, 2}}},
      {R"([]\s]+)", "]" + ideographic_space, {{0, 4}}},
      {R"([[:alpha:]\s]+)", "a" + ideographic_space + "b", {{0, 5}}},
  };
  for (const auto& c : cases) EXPECT_EQ(all(c.pattern, c.text), c.matches) << c.pattern;
}

TEST(Regex, PatternsRe2RefusesFailWithItsReason) {
  for (const char* pattern : {"a(?=b)", "(?<!x)y", R"((a)\1)", "(", "[z-a]", "a{2,1}", "\xFF"}) {
    auto re = Regex::compile(pattern);
    ASSERT_FALSE(re.ok()) << pattern;
    EXPECT_FALSE(re.error().empty());
  }
}

TEST(Regex, FindFromAnOffsetKeepsTheTextBeforeAsContext) {
  auto re = Regex::compile(R"(^a|\bb)");
  ASSERT_TRUE(re.ok());
  EXPECT_EQ(re->find("aab", 1), std::nullopt);  // neither "^" nor "\b" holds inside "aab"
  EXPECT_EQ(re->find("a b", 1), (Match{2, 3}));
  EXPECT_EQ(re->find("ab", 3), std::nullopt);
}

}  // namespace
}  // namespace sarvik::regex
