#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace sarvik::platform {
namespace {

using namespace std::chrono_literals;

TEST(Loader, EnvironmentChoosesTheBackend) {
  {
    testing::ScopedEnv choice("SARVIK_PLATFORM", "sim");
    EXPECT_EQ(load_platform().screen->facility_name(), "sim");
  }
  testing::ScopedEnv choice("SARVIK_PLATFORM", "");
  EXPECT_EQ(load_platform().screen->facility_name(), "x11");
}

TEST(Loader, TheSimulatedWorldOfTheProgramKeepsRealTime) {
  testing::ScopedEnv choice("SARVIK_PLATFORM", "sim");
  const Platform p = load_platform();
  // Its instants count from the steady clock's epoch; the program never
  // compares the two, the test does so on purpose.
  const auto steady = [] { return std::chrono::steady_clock::now().time_since_epoch(); };
  const auto before = steady();
  p.clock->sleep_for(30ms);
  const auto stamped = p.clock->now().time_since_epoch();
  EXPECT_GE(steady() - before, 30ms) << "a pause must really wait";
  EXPECT_GE(stamped - before, 30ms);
  EXPECT_LE(stamped, steady());
  const auto system_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  EXPECT_LE(std::llabs(std::int64_t(p.clock->unix_ms()) - system_ms), 1000);
}

TEST(NullPlatform, EveryCapabilityAnswersAbsentOrNotAvailable) {
  const Platform p = null_platform();
  EXPECT_EQ(p.screen->monitors().error(), kNotAvailableText);
  EXPECT_EQ(p.ocr->engine_for_user_languages().error(), kNotAvailableText);
  std::atomic<bool> running{true};
  EXPECT_EQ(p.input_hooks->run(running, {}, {}, {}).error(), kNotAvailableText);
  EXPECT_EQ(p.windows->foreground_window(), std::nullopt);
  EXPECT_EQ(p.clipboard->read_text(), std::nullopt);
  EXPECT_EQ(p.accessibility->focused_text(), std::nullopt);
  EXPECT_FALSE(p.ime->open_watch()->composing());
  EXPECT_EQ(p.keyboard->key_text(0x41, 0x1e, {}), std::nullopt);
  EXPECT_EQ(p.processes->executable_path(1), std::nullopt);
}

TEST(FakeClock, SleepingAdvancesBothClocks) {
  FakeClock clock;
  const auto start = clock.now();
  const auto unix_start = clock.unix_ms();
  clock.sleep_for(250ms);
  clock.advance(5ms);
  EXPECT_EQ(clock.now() - start, 255ms);
  EXPECT_EQ(clock.unix_ms() - unix_start, 255u);
  EXPECT_EQ(clock.sleeps(), std::vector<std::chrono::nanoseconds>{250ms});
  // A thread that keeps sleeping keeps only the newest sleeps on record.
  for (std::size_t i = 0; i < 3 * FakeClock::kKeptSleeps; ++i) clock.sleep_for(1ms);
  const auto kept = clock.sleeps();
  EXPECT_EQ(kept.size(), FakeClock::kKeptSleeps);
  EXPECT_EQ(kept.front(), 1ms);
}

TEST(SimWindows, TreeAndHitTesting) {
  SimPlatform sim;
  sim.add_window(SimWindow{.id = 3, .rect = {10, 10, 40, 40}, .parent = 1});  // child above its parent
  sim.add_window(SimWindow{.id = 4, .rect = {12, 12, 8, 8}, .parent = 3});
  sim.add_window(SimWindow{.id = 1, .title = "top", .rect = {0, 0, 100, 100}});
  sim.add_window(SimWindow{.id = 2, .rect = {0, 0, 300, 300}, .visible = false});
  const Platform p = sim.platform();
  EXPECT_EQ(p.windows->top_level_windows(), (std::vector<WindowId>{1, 2}));
  EXPECT_EQ(p.windows->window_at({30, 30}), 3u);
  EXPECT_EQ(p.windows->window_at({90, 90}), 1u);
  EXPECT_EQ(p.windows->window_at({200, 200}), std::nullopt);  // only the hidden window there
  EXPECT_EQ(p.windows->parent(4), 3u);
  EXPECT_EQ(p.windows->parent(1), std::nullopt);
  auto all = p.windows->descendants(1);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<WindowId>{3, 4}));
  EXPECT_EQ(p.windows->client_rect(1), (PixelRect{0, 0, 100, 100}));
  EXPECT_EQ(p.windows->window_title(9), std::nullopt);
}

TEST(SimScreen, FramesFollowTheScriptAndTheClock) {
  SimPlatform sim;
  sim.set_frame_source([start = sim.clock().now()](const Monitor& m, MonoTime t) {
    return SimPlatform::solid(m.width, m.height, t == start ? 0xFF000000 : 0xFFFFFFFF);
  });
  const Platform p = sim.platform();
  const Monitor m{0, 0, 2, 2, true};
  EXPECT_EQ(p.screen->capture_monitor(m)->rgba[0], 0);
  sim.clock().advance(1ms);
  EXPECT_EQ(p.screen->capture_monitor(m)->rgba[0], 255);
  EXPECT_EQ(sim.capture_count(), 2);
}

}  // namespace
}  // namespace sarvik::platform
