// The program's window shows its page from an origin no port decides: with
// 14520 held by another program the window still starts, and what the page
// stored (the sign-in) is there after a restart on another port and after an
// upgrade from the version that showed the page on 14520. The page's sign-in
// shows as the auth-refresh it sends to a stand-in web service at start.
// Skipped where Xvfb is missing.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "app/window/desktop_window.h"
#include "core/json_read.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

namespace sarvik::window {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::TempDir;

constexpr const char* kToken = "origin-test-token";

// What the version that showed the page on 14520 left in its store: a
// signed-in account, as the page keeps it.
constexpr const char* kOldPage = R"(<!doctype html><html><body><script>
localStorage.setItem('sarvik-auth-storage', JSON.stringify({ state: { siteUser: { id: 'u-old', email: 'old@example.com',
  display_name: 'Old', bio: '', avatar: '' }, siteToken: 'old-version-token' }, version: 2 }));
fetch('/report');
</script></body></html>)";

// How many of the engine's stores under `dir` (a database file each, one per
// origin) hold `text`, as UTF-8 or UTF-16: the engine has written it down.
// The files under `dir` that hold `text` (a database's journal counted as
// the database).
std::set<std::string> stores_with(const std::filesystem::path& dir, const std::string& text) {
  std::string wide;
  for (char c : text) wide += c, wide += '\0';
  std::set<std::string> stores;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.find(text) != std::string::npos || data.find(wide) != std::string::npos) {
      // A database's journal counts as the database.
      std::string name = it->path().string();
      for (const char* tail : {"-wal", "-shm", "-journal"})
        if (name.ends_with(tail)) name.resize(name.size() - std::strlen(tail));
      stores.insert(name);
    }
  }
  return stores;
}

std::size_t stores_holding(const std::filesystem::path& dir, const std::string& text) {
  return stores_with(dir, text).size();
}

template <typename F>
bool eventually(F&& check, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

class PageOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("xvfb");
    // Another program holds 14520, and serves there the page of the
    // version before.
    old_.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kOldPage, "text/html"); });
    old_.Get("/report", [this](const httplib::Request&, httplib::Response& res) {
      note([&] { ++old_reports_; });
      res.set_content("ok", "text/plain");
    });
    if (!old_.bind_to_port("127.0.0.1", 14520)) GTEST_SKIP() << "14520 is in use by a program of this machine";
    serving_old_ = std::thread([this] { old_.listen_after_bind(); });
    // The web service's stand-in: it confirms any token and notes which
    // ones the page sends, and from which origin.
    site_.Options(".*", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PATCH, OPTIONS");
      res.set_header("Access-Control-Allow-Headers", "Authorization, Content-Type");
      res.status = 204;
    });
    site_.Post("/api/collections/users/auth-refresh", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string token = req.get_header_value("Authorization");
      note([&] {
        refreshes_.push_back(token);
        site_origins_.push_back(req.get_header_value("Origin"));
      });
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
      const std::string id = token == "old-version-token" ? "u-old" : "u-new";
      res.set_content(
          json::Value{{"token", token},
                      {"record",
                       {{"id", id}, {"email", id + "@example.com"}, {"display_name", id}, {"bio", ""}, {"avatar", ""}}}}
              .dump(),
          "application/json");
    });
    site_.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
      res.set_header("Access-Control-Allow-Origin", req.get_header_value("Origin"));
    });
    site_port_ = site_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(site_port_, 0);
    serving_site_ = std::thread([this] { site_.listen_after_bind(); });
    ASSERT_TRUE(xvfb_.start("1280x900x24"));
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
    ::setenv("SARVIK_PLATFORM", "sim", 1);
    ::setenv("SARVIK_BRIDGE_TOKEN", kToken, 1);
    ::setenv("SARVIK_TEST_SITE_URL", ("http://127.0.0.1:" + std::to_string(site_port_)).c_str(), 1);
    if (auto openbox = testing::find_program("openbox")) {
      ASSERT_TRUE(wm_.start({*openbox, "--sm-disable"}));
    }
  }
  void TearDown() override {
    old_.stop();
    site_.stop();
    if (serving_old_.joinable()) serving_old_.join();
    if (serving_site_.joinable()) serving_site_.join();
  }

  template <typename F>
  void note(F&& change) {
    {
      std::lock_guard<std::mutex> held(mutex_);
      change();
    }
    changed_.notify_all();
  }
  // Waits, as long as a busy machine needs, for `ready` on the noted state.
  template <typename F>
  bool heard(F&& ready) {
    std::unique_lock<std::mutex> held(mutex_);
    return changed_.wait_for(held, 120s, ready);
  }
  std::size_t refreshes_with(const std::string& token) {
    std::size_t n = 0;
    for (const auto& t : refreshes_) n += t == token;
    return n;
  }

  // The folders of a user whose home is `home`.
  void use_home(const TempDir& home) {
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  }
  static std::filesystem::path webview(const TempDir& home) { return home / "data" / "com.sarvik.app" / "webview"; }

  // Starts the program and gives its bridge's port.
  int start(Child& program, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {SARVIK_BINARY, "--test-mode"});
    EXPECT_TRUE(program.start(args));
    const std::string prefix = "[bridge] http://127.0.0.1:";
    while (auto line = program.read_line(120000))
      if (line->rfind(prefix, 0) == 0) return std::stoi(line->substr(prefix.size()));
    ADD_FAILURE() << "the program printed no bridge address";
    return 0;
  }
  // Ends the program as the desktop does at log-out.
  static void stop(Child& program) {
    ::kill(program.pid(), SIGTERM);
    EXPECT_TRUE(program.wait_exit(60000)) << "the program did not end";
  }

  testing::Xvfb xvfb_;
  Child wm_;
  httplib::Server old_, site_;
  std::thread serving_old_, serving_site_;
  int site_port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int old_reports_ = 0;
  std::vector<std::string> refreshes_, site_origins_;
};

TEST_F(PageOriginTest, ASecondUserStartsWhile14520IsHeldAndKeepsTheSignInOverARestart) {
  TempDir home;
  use_home(home);
  {
    Child program;
    const int port = start(program);
    ASSERT_GT(port, 0);
    EXPECT_NE(port, 14520);
    httplib::Client bridge("127.0.0.1", port);
    bridge.set_read_timeout(30);
    auto linked = bridge.Post("/__test/deep-link", {{"X-Sarvik-Token", kToken}},
                              R"({"url":"sarvik://auth?token=second-user-token&id=u-new"})", "application/json");
    ASSERT_TRUE(linked && linked->status == 200);
    // The page confirms the link's token, then keeps the sign-in.
    ASSERT_TRUE(heard([&] { return refreshes_with("second-user-token") > 0; })) << "the page took no sign-in";
    ASSERT_TRUE(eventually([&] { return stores_holding(webview(home), "second-user-token") > 0; }, 120s))
        << "the sign-in was not stored";
    stop(program);
  }
  std::size_t before;
  {
    std::lock_guard<std::mutex> held(mutex_);
    before = refreshes_with("second-user-token");
    for (const auto& origin : site_origins_) EXPECT_EQ(origin, kPageOrigin);
  }
  // Another port, as any start may get: the page's origin stays.
  Child again;
  ASSERT_GT(start(again, {"--port", "0"}), 0);
  EXPECT_TRUE(heard([&] { return refreshes_with("second-user-token") > before; }))
      << "the restarted page had no sign-in";
  stop(again);
}

TEST_F(PageOriginTest, TheStoreOfTheVersionOn14520IsThereAfterTheUpgrade) {
  TempDir home;
  use_home(home);
  {
    // The version before: its window showed the page on 14520.
    Child earlier;
    ASSERT_TRUE(earlier.start(
        {SARVIK_STORAGE_PROBE, webview(home).string(), "http://127.0.0.1:14520/", "http://127.0.0.1:14520"}));
    ASSERT_TRUE(heard([&] { return old_reports_ > 0; })) << "the old page did not load";
    ASSERT_TRUE(eventually([&] { return stores_holding(webview(home), "old-version-token") == 1; }, 120s));
    earlier.close_input();
    ASSERT_TRUE(earlier.wait_exit(60000));
  }
  for (int run = 0; run < 2; ++run) {
    std::size_t before;
    {
      std::lock_guard<std::mutex> held(mutex_);
      before = refreshes_with("old-version-token");
    }
    Child program;
    ASSERT_GT(start(program), 0);
    EXPECT_TRUE(heard([&] { return refreshes_with("old-version-token") > before; }))
        << "start " << run + 1 << " of the upgraded program had no sign-in";
    // Written down under the page's origin too, beside the old one.
    EXPECT_TRUE(eventually([&] { return stores_holding(webview(home), "old-version-token") >= 2; }, 120s))
        << "start " << run + 1 << ": " << ::testing::PrintToString(stores_with(webview(home), "old-version-token"));
    stop(program);
  }
}

}  // namespace
}  // namespace sarvik::window
