#include "platform/server_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace sarvik::platform {
namespace {

using std::chrono::milliseconds;

const MonoTime t0 = MonoTime{} + std::chrono::hours(100);

// One event: read at `read_ms` after t0, stamped `server_ms` by the server;
// mapped to `at_ms` after t0, with or without a line for the log.
struct Event {
  std::int64_t read_ms;
  std::uint32_t server_ms;
  std::int64_t at_ms;
  bool logged = false;
};

TEST(ServerClock, MapsServerStampsOntoThePlatformClock) {
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const std::vector<Case> cases = {
      {"read at once", {{0, 5000, 0}, {100, 5100, 100}}},
      {"read late: back to when it happened", {{0, 5000, 0}, {900, 5100, 100}}},
      {"a late first read: mapped late until one is read at once",
       {{300, 5000, 300}, {500, 5500, 500}, {1200, 5700, 700}}},
      {"a wrap at 2^32", {{0, 0xFFFFFF00u, 0}, {512, 0x00000100u, 512}}},
      {"a backward step", {{0, 5000, 0}, {10, 4900, -100}}},
      {"the 2 s cap binds, said once until it lets go",
       {{0, 5000, 0}, {5000, 6000, 3000, true}, {5001, 6001, 3001}, {5002, 8002, 3002}, {9000, 8500, 7000, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerClock clock;
    for (const Event& e : c.events) {
      SCOPED_TRACE(e.server_ms);
      const auto stamp = clock.stamp(t0 + milliseconds(e.read_ms), e.server_ms);
      EXPECT_EQ(stamp.at, t0 + milliseconds(e.at_ms));
      EXPECT_EQ(stamp.note.has_value(), e.logged);
    }
  }
}

}  // namespace
}  // namespace sarvik::platform
