#include "core/poisonable.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sarvik {
namespace {

TEST(Poisonable, HolderLeavingByExceptionPoisonsForEveryone) {
  Poisonable<int> state;
  {
    auto guard = state.lock();
    ASSERT_TRUE(guard.ok());
    **guard = 5;
  }
  EXPECT_FALSE(state.poisoned());
  try {
    auto guard = state.lock();
    **guard = 6;
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.poisoned());
  for (int i = 0; i < 2; ++i) {
    auto again = state.lock();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "poisoned lock: another task failed inside");
  }
}

TEST(Poisonable, LockTakenWhileUnwindingDoesNotPoisonWhenReleasedNormally) {
  Poisonable<int> state;
  struct UsesLockInDestructor {
    Poisonable<int>* s;
    ~UsesLockInDestructor() {
      auto g = s->lock();
      if (g.ok()) **g += 1;
    }
  };
  try {
    UsesLockInDestructor user{&state};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(state.poisoned());
}

TEST(Poisonable, SerialisesHolders) {
  Poisonable<int> counter;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) **counter.lock() += 1;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(**counter.lock(), 4000);
}

// The try answers at once in each of the three states: free, held by
// another thread, poisoned.
TEST(Poisonable, TryLockNeverWaits) {
  Poisonable<int> state;
  {
    auto taken = state.try_lock();
    ASSERT_TRUE(taken.ok() && taken->has_value());
    ***taken = 3;
  }
  std::promise<void> holding, release;
  std::thread holder([&] {
    auto guard = state.lock();
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  auto busy = state.try_lock();
  ASSERT_TRUE(busy.ok());
  EXPECT_FALSE(busy->has_value());
  release.set_value();
  holder.join();

  try {
    auto guard = state.lock();
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  auto poisoned = state.try_lock();
  ASSERT_FALSE(poisoned.ok());
  EXPECT_EQ(poisoned.error(), kPoisonedLockText);
  // The failed try let the mutex go again.
  EXPECT_FALSE(state.lock().ok());
}

}  // namespace
}  // namespace sarvik
