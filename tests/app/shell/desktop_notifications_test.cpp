#include "app/shell/desktop_notifications.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace sarvik::shell
