#include "core/time.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/uuid.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

TEST(Time, FormatsUtcAndLocal) {
  const SystemTime t = SystemTime(std::chrono::milliseconds(1741338302999));  // 2025-03-07 09:05:02.999 UTC
  EXPECT_EQ(sqlite_now_text(t), "2025-03-07 09:05:02");
  EXPECT_EQ(unix_ms(t), 1741338302999);
  EXPECT_EQ(unix_ns(t), 1741338302999000000);
  testing::ScopedEnv tz("TZ", "Asia/Shanghai");
  tzset();
  EXPECT_EQ(format_local("录制 %Y-%m-%d %H:%M:%S", t), "录制 2025-03-07 17:05:02");
}

TEST(Uuid, IsVersion4Text) {
  const std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, shape)) << a;
  EXPECT_NE(a, new_uuid_v4());
}

}  // namespace
}  // namespace sarvik
