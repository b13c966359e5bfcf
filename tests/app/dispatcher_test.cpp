#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "call.h"
#include "db/database.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::app {
namespace {

using testing::call;
using testing::parse;
using testing::send;

TEST(Dispatcher, SlowTaskDoesNotDelayInlineCommands) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> opener_started;
  CommandServices services;
  services.spawn = [&](const std::vector<std::string>&) -> Result<void> {
    opener_started.set_value();
    released.wait();
    return {};
  };
  sarvik::testing::TempDir tmp;
  auto connection = db::open_shared_connection(tmp / "sarvik.db");
  ASSERT_TRUE(connection.ok()) << connection.error();
  StateRegistry states;
  states.manage(std::make_shared<db::DbState>(std::move(connection).value(), sarvik::testing::temp_screenshot_store()));
  Runtime runtime(2);
  {
    Dispatcher dispatcher(make_command_table(services), states, runtime);
    auto slow = send(dispatcher, "open_external_url", parse(R"({"url":"https://example.com/login"})"));
    opener_started.get_future().wait();

    ASSERT_TRUE(call(dispatcher, "set_setting", parse(R"({"key":"current_user","value":"u1"})")).ok);
    const auto setting = call(dispatcher, "get_setting", parse(R"({"key":"current_user"})"));
    EXPECT_EQ(setting.value, "u1") << setting.error();
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    release.set_value();
    const auto opened = testing::wait(slow);
    EXPECT_TRUE(opened.ok) << opened.error();
    EXPECT_EQ(opened.value, nullptr);
  }
  runtime.shutdown();
}

TEST(Dispatcher, TasksWaitingLongerThanThereAreWorkersDoNotStarveASmallOne) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  CommandServices services;
  services.spawn = [&](const std::vector<std::string>&) -> Result<void> {
    ++started;
    released.wait();
    return {};
  };
  sarvik::testing::TempDir tmp;
  auto connection = db::open_shared_connection(tmp / "sarvik.db");
  ASSERT_TRUE(connection.ok()) << connection.error();
  StateRegistry states;
  states.manage(std::make_shared<db::DbState>(std::move(connection).value(), sarvik::testing::temp_screenshot_store()));
  Runtime runtime(2);
  {
    Dispatcher dispatcher(make_command_table(services), states, runtime);
    std::vector<std::future<testing::Answer>> slow;
    for (int i = 0; i < 3; ++i)
      slow.push_back(send(dispatcher, "open_external_url", parse(R"({"url":"https://example.com/login"})")));
    // A task refused at once: with three waiting on two workers it answers
    // all the same.
    auto small = send(dispatcher, "generate_ai_steps", parse(R"({"recordingId":"none"})"));
    const auto answered = testing::wait(small);
    EXPECT_FALSE(answered.ok);
    EXPECT_NE(answered.error(), "timed out");
    release.set_value();
    for (auto& s : slow) EXPECT_TRUE(testing::wait(s).ok);
    EXPECT_EQ(started.load(), 3);
  }
  runtime.shutdown();
}

TEST(Dispatcher, InlineCommandsRunOneAtATimeInArrivalOrderOffTheCallingThread) {
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::set<std::thread::id> threads;
  std::vector<Command> table;
  table.push_back(command(
      "probe", Runs::inline_,
      [&](std::int32_t n) {
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        {
          std::lock_guard<std::mutex> held(mutex);
          order.push_back(n);
          threads.insert(std::this_thread::get_id());
        }
        running.fetch_sub(1);
        return Result<std::int32_t>(n);
      },
      i32("n")));
  StateRegistry states;
  Runtime runtime(1);
  {
    Dispatcher dispatcher(std::move(table), states, runtime);
    // Several senders at once; each sender's own calls must keep their order.
    std::vector<std::thread> senders;
    std::vector<std::vector<std::future<testing::Answer>>> answers(4);
    for (int s = 0; s < 4; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < 25; ++i) answers[s].push_back(send(dispatcher, "probe", json::Value{{"n", s * 100 + i}}));
      });
    }
    for (auto& t : senders) t.join();
    for (int s = 0; s < 4; ++s)
      for (int i = 0; i < 25; ++i) EXPECT_EQ(testing::wait(answers[s][i]).value, s * 100 + i);
  }
  runtime.shutdown();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 100u);
  for (int s = 0; s < 4; ++s) {
    int last = -1;
    for (int n : order)
      if (n / 100 == s) {
        EXPECT_LT(last, n);
        last = n;
      }
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(Dispatcher, PanickingBodyAnswersAndTheThreadGoesOn) {
  std::vector<Command> table;
  table.push_back(command("explode", Runs::inline_, []() -> Result<void> { panic("boom"); }));
  table.push_back(command("explode_task", Runs::task, []() -> Result<void> { throw std::runtime_error("boom"); }));
  table.push_back(command(
      "echo", Runs::inline_, [](std::string s) { return Result<std::string>(s); }, text("s")));
  StateRegistry states;
  Runtime runtime(1);
  {
    Dispatcher dispatcher(std::move(table), states, runtime);
    EXPECT_EQ(call(dispatcher, "explode").error(), "explode panicked");
    EXPECT_EQ(call(dispatcher, "explode_task").error(), "explode_task panicked");
    EXPECT_EQ(call(dispatcher, "echo", parse(R"({"s":"still here"})")).value, "still here");
  }
  runtime.shutdown();
}

// A file read waits for the inline commands sent before it, and the inline
// commands sent after it do not wait for the read.
TEST(Dispatcher, FileReadsRunBesideLaterCommandsAfterEarlierOnes) {
  std::promise<void> release_write, release_read;
  std::shared_future<void> write_released = release_write.get_future().share();
  std::shared_future<void> read_released = release_read.get_future().share();
  std::atomic<bool> written{false};
  std::vector<Command> table;
  table.push_back(command("write", Runs::inline_, [&]() -> Result<void> {
    write_released.wait();
    written = true;
    return {};
  }));
  table.push_back(command("read", Runs::reads_files, [&]() -> Result<bool> {
    const bool saw_write = written;
    read_released.wait();
    return saw_write;
  }));
  table.push_back(command("small", Runs::inline_, []() -> Result<int> { return 7; }));
  StateRegistry states;
  Runtime runtime(1);
  {
    Dispatcher dispatcher(std::move(table), states, runtime);
    auto write = send(dispatcher, "write", json::Value::object());
    auto read = send(dispatcher, "read", json::Value::object());
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release_write.set_value();
    EXPECT_TRUE(testing::wait(write).ok);
    // The read now holds its thread; a small command still answers.
    EXPECT_EQ(call(dispatcher, "small").value, 7);
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    release_read.set_value();
    EXPECT_EQ(testing::wait(read).value, true);
  }
  runtime.shutdown();
}

TEST(Dispatcher, QueuedCallsAreAnsweredWhenTheDispatcherStops) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  std::vector<Command> table;
  table.push_back(command("block", Runs::inline_, [&]() -> Result<void> {
    started.set_value();
    released.wait();
    return {};
  }));
  table.push_back(command("later", Runs::inline_, []() -> Result<void> { return {}; }));
  StateRegistry states;
  Runtime runtime(1);
  std::future<testing::Answer> first, second;
  std::thread stopper;
  {
    Dispatcher dispatcher(std::move(table), states, runtime);
    first = send(dispatcher, "block", json::Value::object());
    started.get_future().wait();
    second = send(dispatcher, "later", json::Value::object());
    stopper = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      release.set_value();
    });
  }
  stopper.join();
  runtime.shutdown();
  EXPECT_TRUE(testing::wait(first).ok);
  // Either it ran before the stop or it was dropped with an answer; never silence.
  const auto later = testing::wait(second);
  EXPECT_TRUE(later.ok || later.error() == "command later ended without a reply") << later.error();
}

TEST(Reply, AnswersExactlyOnce) {
  std::vector<std::pair<bool, json::OrderedValue>> seen;
  auto sink = [&](bool ok, json::Answer v) { seen.emplace_back(ok, testing::as_value(std::move(v))); };
  {
    Reply reply("cmd", sink);
    reply.resolve(1);
    reply.reject("late");
    Reply moved = std::move(reply);
  }
  {
    Reply dropped("cmd", sink);
    Reply target("other", sink);
    target = std::move(dropped);  // `other` is answered as it is replaced
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(true, json::OrderedValue(1)));
  EXPECT_EQ(seen[1], std::make_pair(false, json::OrderedValue("command other ended without a reply")));
  EXPECT_EQ(seen[2], std::make_pair(false, json::OrderedValue("command cmd ended without a reply")));
}

}  // namespace
}  // namespace sarvik::app
