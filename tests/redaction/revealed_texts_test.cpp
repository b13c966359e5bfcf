// Which recognised lines show the beginning of what a step's texts reveal.

#include "redaction/revealed_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvik::redaction {
namespace {

TEST(RevealedTexts, OnlyAMeaningfulBeginningOfAFindingCounts) {
  RedactionConfig config;
  config.enabled = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  config.custom_patterns = {"项目代号[A-Z]+"};
  const Detector detector(config);
  const std::vector<std::string_view> texts = {"Mail to Anna.Schmidt@Example.com", "Call 138 1234 5678",
                                               "password: hunter2", "项目代号ALPHA"};
  const RevealedTexts revealed(detector, texts);
  const struct {
    const char* line;  // normalised, as the masking gives it
    bool shown;
  } cases[] = {
      {"anna.schmidt@example.", true},   // typed up to the last key
      {"E-mail:anna.schmidt@ex", true},  // behind a label, letters in another case
      {"Anna.Schmidt@", true},           // the part before the domain, whole
      {"anna.schmidt", false},           // a name, without the "@"
      {"WelcomebackAnna", false},        // a short, common beginning
      {"1381234", true},                 // more than half of the number
      {"13812", false},                  // fewer than six characters
      {"Password:", false},              // a label, without its value
      {"password:hu", true},             // the value begun
      {"项目代号AL", true},              // six characters of Chinese text
      {"项目代号", false},               // four
      {"schmidt@example.com", false},    // no beginning: the address's end alone
  };
  for (const auto& c : cases) EXPECT_EQ(revealed.shown_in(c.line), c.shown) << c.line;

  EXPECT_FALSE(RevealedTexts(detector, std::vector<std::string_view>{"Click Save"}).shown_in("anna.schmidt@example."));
}

// The key stands for the findings alone: texts that reveal the same give
// the same key, another finding another, and none the empty key.
TEST(RevealedTexts, TheKeyFollowsTheFindings) {
  RedactionConfig config;
  config.enabled = {3};
  const Detector detector(config);
  const auto key = [&](std::vector<std::string_view> texts) { return RevealedTexts(detector, texts).key(); };
  EXPECT_EQ(key({"Hello", "Save"}), "");
  EXPECT_NE(key({"a@example.com"}), "");
  EXPECT_EQ(key({"to a@example.com", "b@example.com"}), key({"b@example.com then a@example.com"}));
  EXPECT_NE(key({"a@example.com"}), key({"b@example.com"}));
}

}  // namespace
}  // namespace sarvik::redaction
