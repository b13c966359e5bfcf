#include "recorder/builders/workers.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

using namespace std::chrono_literals;

TEST(WorkerTracker, WaitIsBoundedAndEndsWithTheLastWorker) {
  // The failing body's panic record goes to a folder of the test's own.
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  auto tracker = std::make_shared<WorkerTracker>();
  EXPECT_TRUE(tracker->wait_for_idle(0ms));

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_TRUE(spawn_worker("held", tracker, [released] { released.wait(); }));
  // A body that fails is reported and still leaves the count.
  ASSERT_TRUE(spawn_worker("failing", tracker, [] { throw std::runtime_error("worker failed"); }));
  // Untracked workers run too.
  std::promise<void> untracked_ran;
  ASSERT_TRUE(spawn_worker("untracked", nullptr, [&] { untracked_ran.set_value(); }));
  EXPECT_EQ(untracked_ran.get_future().wait_for(10s), std::future_status::ready);

  EXPECT_FALSE(tracker->wait_for_idle(50ms));
  EXPECT_GE(tracker->running(), 1u);
  release.set_value();
  EXPECT_TRUE(tracker->wait_for_idle(10s));
  EXPECT_EQ(tracker->running(), 0u);
}

}  // namespace
}  // namespace sarvik::recorder
