#include "app/shell_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sarvik::app {
namespace {

TEST(ScanCancel, CancelRaisesTheFlagUntilAScanLowersIt) {
  std::atomic<bool> scan_cancel{false};
  ASSERT_TRUE(cancel_scan_redact(scan_cancel).ok());
  EXPECT_TRUE(scan_cancel.load());
  ASSERT_TRUE(cancel_scan_redact(scan_cancel).ok());  // a second cancel is no error
  EXPECT_TRUE(scan_cancel.load());
}

// The page's message is one line of the log, whatever it holds: a line break
// in it must not start a line that passes for another part's entry.
TEST(VoiceDbgLog, EachMessageIsOneLine) {
  struct Case {
    std::string message;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"[VOICE] page says hi", "[VOICE] page says hi"},
      {"x\n[AI] forged\r\n", "x [AI] forged  "},
      {"a\rb", "a b"},
      {"\n", " "},
      {"", ""},
      {"中文\t保留", "中文\t保留"},
  };
  for (const auto& c : cases) {
    sarvik::testing::TempDir tmp;
    std::filesystem::create_directory(tmp / "岚栈");
    sarvik::testing::ScopedEnv state("XDG_STATE_HOME", tmp.path().string());
    ASSERT_TRUE(voice_dbg_log(c.message).ok());
    EXPECT_EQ(sarvik::testing::read_file(tmp / "岚栈" / "sarvik_debug.log"), c.line + "\n") << c.message;
  }
}

TEST(PendingDeepLink, NewerRecordReplacesTheOneNotTaken) {
  PendingDeepLink pending;
  ASSERT_TRUE(pending.store({"old", "", "", std::nullopt, std::nullopt, std::nullopt}).ok());
  ASSERT_TRUE(pending.store({"new", "", "", std::nullopt, std::nullopt, std::nullopt}).ok());
  auto first = get_pending_deep_link(pending);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->token, "new");
  EXPECT_FALSE(get_pending_deep_link(pending)->has_value());
}

}  // namespace
}  // namespace sarvik::app
