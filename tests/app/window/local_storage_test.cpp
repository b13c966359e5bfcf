// The page's local storage lives in the window's website data folder and
// outlasts the window's process. Skipped where Xvfb is missing.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/needs.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

namespace sarvik::window {
namespace {

using namespace std::chrono_literals;

// Reports what the page found under its key, then stores a value there.
// The engine's storage process commits a write a moment after it is made;
// the report waits past that moment, because the test closes the window as
// soon as the report comes (a window closed within it may lose the write).
constexpr const char* kPage = R"(<!doctype html><html><body><script>
const before = localStorage.getItem('sarvik-probe');
localStorage.setItem('sarvik-probe', 'kept');
setTimeout(() => fetch('/report?before=' + encodeURIComponent(before === null ? '(none)' : before)), 1500);
</script></body></html>)";

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("xvfb");
    ASSERT_TRUE(xvfb_.start());
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home_.path().c_str(), 1);
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kPage, "text/html"); });
    server_.Get("/report", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> held(mutex_);
        reports_.push_back(req.get_param_value("before"));
      }
      changed_.notify_all();
      res.set_content("ok", "text/plain");
    });
    // One port for every run: local storage belongs to the origin, port included.
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    if (serving_.joinable()) serving_.join();
  }

  // Runs the window once over `data_dir` and gives what its page found.
  // The bounds are wide: the test starts three windows one after another,
  // each a browser engine with its helper processes, while the rest of the
  // suite runs, and a passing run waits only as long as its window needs.
  std::string run_window(const std::filesystem::path& data_dir) {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
    std::size_t seen;
    {
      std::lock_guard<std::mutex> held(mutex_);
      seen = reports_.size();
    }
    testing::Child probe;
    EXPECT_TRUE(probe.start({SARVIK_STORAGE_PROBE, data_dir.string(), origin + "/", origin}));
    std::string found = "(no report)";
    {
      std::unique_lock<std::mutex> held(mutex_);
      if (changed_.wait_for(held, 120s, [&] { return reports_.size() > seen; })) found = reports_[seen];
    }
    // Closed the way the program closes it, then waited for.
    probe.close_input();
    EXPECT_TRUE(probe.wait_exit(60000)) << "the window did not close";
    return found;
  }

  testing::TempDir home_;
  testing::Xvfb xvfb_;
  httplib::Server server_;
  std::thread serving_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
};

TEST_F(LocalStorageTest, AValueStoredByThePageIsThereAfterARestart) {
  const auto data_dir = home_ / "data" / "com.sarvik.app" / "webview";
  EXPECT_EQ(run_window(data_dir), "(none)");
  struct stat st {};
  ASSERT_EQ(::stat(data_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the website data folder is private";
  EXPECT_EQ(run_window(data_dir), "kept");
  // The folder carries it: another one starts empty.
  EXPECT_EQ(run_window(home_ / "other-webview"), "(none)");
}

}  // namespace
}  // namespace sarvik::window
