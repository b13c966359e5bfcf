#include "app/shell_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/scan_cancel.h"
#include "support/temp_dir.h"

namespace sarvik::app {
namespace {

TEST(ScanCancel, CancelRaisesTheFlagUntilAScanLowersIt) {
  scan_cancel_requested = false;
  ASSERT_TRUE(cancel_scan_redact().ok());
  EXPECT_TRUE(scan_cancel_requested.load());
  ASSERT_TRUE(cancel_scan_redact().ok());  // a second cancel is no error
  EXPECT_TRUE(scan_cancel_requested.load());
  scan_cancel_requested = false;
}

TEST(VoiceDbgLog, AppendsTheMessageUnchanged) {
  sarvik::testing::TempDir tmp;
  std::filesystem::create_directory(tmp / "岚栈");
  sarvik::testing::ScopedEnv state("XDG_STATE_HOME", tmp.path().string());
  ASSERT_TRUE(voice_dbg_log("[VOICE] page says hi").ok());
  ASSERT_TRUE(voice_dbg_log("two\nlines\n").ok());
  EXPECT_EQ(sarvik::testing::read_file(tmp / "岚栈" / "sarvik_debug.log"), "[VOICE] page says hi\ntwo\nlines\n\n");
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
