// The input-method watch of one recording run when its daemon is not there.

#include "platform/linux/bus_ime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/sim/sim_platform.h"
#include "support/debug_log.h"
#include "support/occurrences.h"
#include "support/temp_dir.h"

namespace sarvik::platform::ime {
namespace {

using namespace std::chrono_literals;

// A stale address (a daemon that has ended) is tried again every few seconds
// while a run lasts; the terminal hears of it once a run, the debug log
// every time.
TEST(BusIme, AnUnreachableIbusIsSaidOnceARunAndEveryTryGoesToTheDebugLog) {
  testing::TempDir dir;
  testing::ScopedEnv ibus("IBUS_ADDRESS", "unix:path=" + (dir / "gone-ibus").string());
  testing::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "gone-session").string());
  testing::DebugLogCapture debug;
  auto clock = std::make_shared<FakeClock>();
  LinuxIme ime(":99", clock);
  constexpr int kTries = 3;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    auto watch = ime.open_watch();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < kTries; ++i) {
      EXPECT_FALSE(watch->composing());
      clock->advance(10s);
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::occurrences(said, "[IME] IBus not reachable: "), 1) << said;
    watch->close();
  }
  int logged = 0;
  for (const std::string& line : debug.lines()) logged += testing::occurrences(line, "[IME] IBus not reachable: ");
  EXPECT_EQ(logged, 2 * (kTries - 1));
}

}  // namespace
}  // namespace sarvik::platform::ime
