#include "redaction/pattern_check.h"

#include <gtest/gtest.h>

#include "redaction/detection.h"

namespace sarvik::redaction {
namespace {

// Each pattern alone in the detector's configuration: a pattern the check
// passes must match its sample there, and one it refuses must find nothing,
// so the page's marks say what a scan will really do.
TEST(CheckRedactionPatterns, AgreesWithWhatTheDetectorSkips) {
  struct Case {
    const char* pattern;
    const char* sample;
    bool refused;
  };
  const Case cases[] = {
      {"(?=x)", "x", true},                       // look-ahead: RE2 has none
      {"(?<!a)b", "b", true},                     // look-behind
      {"[", "[", true},                           // unclosed class
      {"(a)\\1", "aa", true},                     // back-reference
      {"(?i)abc", "xABCx", false},                // inline flags are fine
      {"  工号\\d{4}  ", "工号１２３４", false},  // trimmed, and \d takes full-width digits
      {"", "", false},                            // blank: skipped, not an error
      {" \t ", " ", false},
  };
  std::vector<std::string> patterns;
  for (const auto& c : cases) patterns.emplace_back(c.pattern);

  const auto answer = check_redaction_patterns(patterns);
  ASSERT_TRUE(answer.ok());
  ASSERT_TRUE(answer->is_array());
  ASSERT_EQ(answer->size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const auto& entry = (*answer)[i];
    const RedactionConfig config{{}, {c.pattern}};
    const auto spans = detect_sensitive_text(c.sample, config);
    if (c.refused) {
      ASSERT_TRUE(entry.is_string()) << c.pattern;
      EXPECT_FALSE(entry.get<std::string>().empty()) << c.pattern;
      EXPECT_TRUE(spans.empty()) << c.pattern;
    } else {
      EXPECT_TRUE(entry.is_null()) << c.pattern << ": " << entry.dump();
      if (*c.sample && std::string(c.pattern).find_first_not_of(" \t") != std::string::npos) {
        EXPECT_EQ(spans.size(), 1u) << c.pattern;
      }
    }
  }
}

TEST(CheckRedactionPatterns, AnEmptyListAnswersAnEmptyList) {
  const auto answer = check_redaction_patterns({});
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer->dump(), "[]");
}

}  // namespace
}  // namespace sarvik::redaction
