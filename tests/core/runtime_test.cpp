#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "core/paths.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

TEST(Runtime, SpawnReturnsValuesAndResults) {
  Runtime rt(2);
  auto plain = rt.spawn([] { return 41 + 1; });
  auto result = rt.spawn([]() -> Result<std::string> { return error("nope"); });
  auto none = rt.spawn_blocking([] {});
  EXPECT_EQ(*plain.get(), 42);
  EXPECT_EQ(result.get().error(), "nope");
  EXPECT_TRUE(none.get().ok());
}

TEST(Runtime, PanickingTaskEndsOnlyItself) {
  testing::TempDir dir;
  testing::ScopedEnv state("XDG_STATE_HOME", dir.path().string());
  Runtime rt(1);
  ::testing::internal::CaptureStderr();
  auto bad = rt.spawn([]() -> int { throw std::runtime_error("bad task"); });
  EXPECT_EQ(bad.get().error(), "task panicked");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(*rt.spawn([] { return 7; }).get(), 7);
}

TEST(Runtime, BlockingPoolGrowsSoBlockedJobsDoNotStarveOthers) {
  Runtime rt(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<std::future<Result<void>>> blocked;
  for (int i = 0; i < 8; ++i) blocked.push_back(rt.spawn_blocking([gate] { gate.wait(); }));
  // A ninth job still runs while the eight wait.
  auto free_job = rt.spawn_blocking([] { return 1; });
  EXPECT_EQ(free_job.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  for (auto& f : blocked) EXPECT_TRUE(f.get().ok());
}

TEST(Runtime, ShutdownDropsQueuedJobsAndJoins) {
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::future<Result<void>> running, queued;
  std::atomic<bool> started{false};
  {
    ThreadPool pool("test", 1, 1);
    running = pool.submit([&, gate] {
      started = true;
      gate.wait();
    });
    queued = pool.submit([] {});
    while (!started) std::this_thread::yield();
    std::thread releaser([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
    pool.shutdown();
    releaser.join();
  }
  EXPECT_TRUE(running.get().ok());
  EXPECT_EQ(queued.get().error(), "runtime shut down");
}

}  // namespace
}  // namespace sarvik
