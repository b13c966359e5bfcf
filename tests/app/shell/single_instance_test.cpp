#include "app/shell/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "support/temp_dir.h"

namespace sarvik::shell {
namespace {

TEST(SingleInstance, LaterLaunchForwardsItsArgumentsToTheRunningOne) {
  testing::TempDir dir;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<InstanceMessage> received;
  auto first = SingleInstance::acquire(dir.path(), {}, [&](InstanceMessage m) {
    std::lock_guard<std::mutex> held(mutex);
    received.push_back(std::move(m));
    cv.notify_all();
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);

  InstanceMessage launch{{"/usr/bin/sarvik", "--sarvik-deeplink=sarvik://auth?token=t"}, "/home/u"};
  auto second = SingleInstance::acquire(dir.path(), launch, {});
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(*second);  // forwarded, so this launch ends

  std::unique_lock<std::mutex> held(mutex);
  ASSERT_TRUE(cv.wait_for(held, std::chrono::seconds(5), [&] { return !received.empty(); }));
  EXPECT_EQ(received[0].args, launch.args);
  EXPECT_EQ(received[0].cwd, "/home/u");
}

// A launch while the running instance shuts down (storing a recording,
// stopping its jobs) is not handed to it: the launch waits until it has
// ended and then becomes the instance itself.
TEST(SingleInstance, ALaunchWhileTheInstanceClosesWaitsAndTakesOver) {
  testing::TempDir dir;
  std::atomic<int> forwarded{0};
  auto first = SingleInstance::acquire(dir.path(), {}, [&](InstanceMessage) { ++forwarded; });
  ASSERT_TRUE(first && *first);
  (*first)->closing();

  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Result<std::unique_ptr<SingleInstance>>> second;
  std::thread launch([&] {
    auto got = SingleInstance::acquire(dir.path(), {{"/usr/bin/sarvik"}, "/"}, {});
    std::lock_guard<std::mutex> held(mutex);
    second = std::move(got);
    cv.notify_all();
  });
  {
    // Still closing: the launch keeps waiting.
    std::unique_lock<std::mutex> held(mutex);
    EXPECT_FALSE(cv.wait_for(held, std::chrono::milliseconds(500), [&] { return second.has_value(); }));
  }
  first->reset();
  {
    std::unique_lock<std::mutex> held(mutex);
    EXPECT_TRUE(cv.wait_for(held, std::chrono::seconds(30), [&] { return second.has_value(); }));
  }
  launch.join();
  ASSERT_TRUE(second && *second) << second->error();
  EXPECT_TRUE(**second) << "the launch runs as the instance now";
  EXPECT_EQ(forwarded, 0);
}

TEST(SingleInstance, ALaunchThatCannotBeHandedOverIsToldToStop) {
  testing::TempDir dir;
  std::atomic<int> received{0};
  auto first = SingleInstance::acquire(dir.path(), {}, [&](InstanceMessage) { ++received; });
  ASSERT_TRUE(first && *first);
  const struct {
    InstanceMessage launch;
    std::string reason;
  } cases[] = {
      {{{"/usr/bin/sarvik", "sarvik://auth?token=\xff\xfe"}, "/home/u"}, "an argument is not valid UTF-8"},
      {{{"/usr/bin/sarvik", std::string(300 * 1024, 'a')}, "/home/u"},
       "the launch's arguments are too long to forward"},
  };
  for (const auto& c : cases) {
    auto later = SingleInstance::acquire(dir.path(), c.launch, {});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), kCannotForwardText + c.reason);
  }
  // A folder that is not UTF-8 still goes, its bytes replaced.
  auto forwarded = SingleInstance::acquire(dir.path(), {{"/usr/bin/sarvik"}, "/home/\xff"}, {});
  ASSERT_TRUE(forwarded) << forwarded.error();
  EXPECT_FALSE(*forwarded);
  EXPECT_LE(received.load(), 1);
}

TEST(SingleInstance, TheFolderIsFreeAgainWhenTheInstanceEnds) {
  testing::TempDir dir;
  {
    auto first = SingleInstance::acquire(dir.path(), {}, {});
    ASSERT_TRUE(first && *first);
  }
  auto again = SingleInstance::acquire(dir.path(), {}, {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again);
}

TEST(InstanceMessage, ReadingRefusesOtherShapes) {
  InstanceMessage m{{"a", "b"}, "/c"};
  auto back = decode_instance_message(encode_instance_message(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, m.args);
  for (const char* bad : {"", "[]", R"({"args":"a","cwd":"/"})", R"({"args":[1],"cwd":"/"})", R"({"args":[]})"})
    EXPECT_FALSE(decode_instance_message(bad)) << bad;
}

}  // namespace
}  // namespace sarvik::shell
