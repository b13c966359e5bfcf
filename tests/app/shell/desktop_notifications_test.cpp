#include "app/shell/desktop_notifications.h"

#include <gtest/gtest.h>

#include <string>

#include "support/debug_log.h"
#include "support/occurrences.h"
#include "support/temp_dir.h"

namespace sarvik::shell {
namespace {

TEST(NotificationBody, EscapedOnlyForServersThatReadMarkup) {
  struct Case {
    const char* body;
    const char* markup;
  };
  const Case cases[] = {
      {"《Q&A》导出完成：/tmp/a<b>.pdf", "《Q&amp;A》导出完成：/tmp/a&lt;b&gt;.pdf"},
      {"error: 'key' \"bad\"", "error: &apos;key&apos; &quot;bad&quot;"},
      {"plain 文本", "plain 文本"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_body_for_server(c.body, true), c.markup) << c.body;
    EXPECT_EQ(notification_body_for_server(c.body, false), c.body) << c.body;
  }
}

// A session without a notification service: every finished job tries to
// show its notice; the terminal hears of the failure once.
TEST(DesktopNotifications, AMissingServiceIsSaidOnceAndThenOnlyInTheDebugLog) {
  testing::TempDir dir;
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  testing::DebugLogCapture debug;
  LibnotifyNotifications notifications;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) notifications.show("岚栈 Sarvik", "导出完成");
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::occurrences(said, "[notify] desktop notifications not shown: "), 1) << said;
  EXPECT_EQ(testing::occurrences(said, "libnotify-WARNING"), 0) << said;
  EXPECT_FALSE(debug.lines().empty());
}

}  // namespace
}  // namespace sarvik::shell
