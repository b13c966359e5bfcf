// The DevTools channel to a browser that stops reading it.

#include "export/browser_pipe.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = PipeBrowser::Clock;

// Far more than a socket's buffer holds.
const std::string kBigText(8 << 20, 'x');

// Waits, with a generous deadline, until `done` holds.
template <typename Condition>
bool wait_until(Condition done) {
  const auto deadline = Clock::now() + 60s;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A stand-in browser that writes its process id and then never reads.
class StalledBrowser {
 public:
  StalledBrowser() {
    const fs::path script = dir_ / "browser.sh";
    std::ofstream(script) << "#!/bin/sh\necho $$ > '" << pid_file_.string() << ".new'\nmv '" << pid_file_.string()
                          << ".new' '" << pid_file_.string() << "'\nexec sleep 600\n";
    ::chmod(script.c_str(), 0755);
    auto started = PipeBrowser::start(script, dir_ / "profile");
    EXPECT_TRUE(started.ok()) << started.error();
    if (started) browser_ = std::move(*started);
    EXPECT_TRUE(wait_until([&] { return fs::exists(pid_file_); }));
    pid_ = std::atoi(sarvik::testing::read_file(pid_file_).c_str());
  }
  // Ends a send that would wait for good: the reader's end goes with it.
  void rescue() const {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }
  PipeBrowser& operator*() const { return *browser_; }
  PipeBrowser* operator->() const { return browser_.get(); }

 private:
  sarvik::testing::TempDir dir_;
  fs::path pid_file_ = dir_ / "pid";
  std::unique_ptr<PipeBrowser> browser_;
  pid_t pid_ = 0;
};

// The state letter of a thread of this process ('R', 'S', ...).
char thread_state(pid_t tid) {
  const std::string stat = sarvik::testing::read_file("/proc/self/task/" + std::to_string(tid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

TEST(PipeBrowser, ACallToABrowserThatStopsReadingEndsByItsDeadline) {
  StalledBrowser browser;
  ASSERT_NE(browser.operator->(), nullptr);
  auto call = std::async(std::launch::async, [&] {
    return browser->call("Runtime.evaluate", {{"expression", kBigText}}, {}, Clock::now() + 1s, nullptr);
  });
  if (call.wait_for(60s) != std::future_status::ready) {
    browser.rescue();
    FAIL() << "the call waited past its deadline";
  }
  EXPECT_EQ(call.get().failure, PipeBrowser::Failure::timed_out);
  // The half-sent message leaves the channel unusable.
  EXPECT_EQ(browser->call("Browser.getVersion", nlohmann::json::object(), {}, Clock::now() + 60s, nullptr).failure,
            PipeBrowser::Failure::gone);
}

TEST(PipeBrowser, EndDoesNotWaitForACallThatIsSending) {
  StalledBrowser browser;
  ASSERT_NE(browser.operator->(), nullptr);
  std::atomic<pid_t> tid{0};
  auto call = std::async(std::launch::async, [&] {
    tid = ::gettid();
    return browser->call("Runtime.evaluate", {{"expression", kBigText}}, {}, Clock::now() + 600s, nullptr);
  });
  // Asleep in the kernel once the socket is full.
  ASSERT_TRUE(wait_until([&] { return tid != 0 && thread_state(tid) == 'S'; }));
  auto ended = std::async(std::launch::async, [&] { return browser->end(); });
  if (ended.wait_for(60s) != std::future_status::ready) {
    browser.rescue();
    FAIL() << "end() waited for the sending call";
  }
  EXPECT_EQ(ended.get(), 128 + SIGKILL);
  ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(call.get().failure, PipeBrowser::Failure::gone);
}

}  // namespace
}  // namespace sarvik::exporting
