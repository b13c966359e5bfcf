#include "core/diagnostics.h"

#include <gtest/gtest.h>

#include <vector>

namespace sarvik::diag {
namespace {

TEST(Diagnostics, WithoutASinkNothingIsFormatted) {
  bool formatted = false;
  log(Level::error, "t", [&] {
    formatted = true;
    return std::string("x");
  });
  EXPECT_FALSE(formatted);
}

TEST(Diagnostics, ASinkTakesItsLevelAndTheMoreSevereOnesUntilDetached) {
  std::vector<Record> seen;
  int formatted = 0;
  auto say = [&](Level level, const char* text) {
    log(level, "sarvik::ai::commands", [&] {
      ++formatted;
      return std::string(text);
    });
  };
  {
    ScopedSink sink(Level::warn, [&](const Record& r) { seen.push_back(r); });
    say(Level::error, "e");
    say(Level::warn, "w");
    say(Level::info, "i");
  }
  say(Level::error, "after");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "sarvik::ai::commands");
  EXPECT_EQ(seen[0].level, Level::error);
  EXPECT_EQ(seen[1].text, "w");
  EXPECT_EQ(formatted, 2);
}

}  // namespace
}  // namespace sarvik::diag
