// The program's window in repeated use with an accessibility bus, as a user
// meets it: another application focused, the program launched again (which
// raises its window), a recording started, clicks and typing in the
// program's own window, a pause, more clicks and typing there, the focus
// going back and forth between the two windows. The program's window has
// the toolkit's accessibility bridge while the recorder asks the bus about
// the same window; nothing may crash, and a sanitizer build reports nothing.
//
// SARVIK_A11Y_STRESS_ROUNDS sets the number of rounds (3 by default, which
// the suite runs; a sanitizer run asks for many more).

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/needs.h"
#include "x11/program_run.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::command_output;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class AccessibilityStress : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dbus = testing::find_program("dbus-daemon");
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    SARVIK_NEEDS("xvfb", "xdotool", "openbox", "dbus-daemon", "at-spi2-core");
    ASSERT_TRUE(dbus && ::access(launcher, X_OK) == 0);
    ASSERT_TRUE(server_.start("1280x800x24"));
    env_.push_back(std::make_unique<testing::ScopedEnv>("DISPLAY", server_.display()));
    ASSERT_TRUE(window_manager_.start({*testing::find_program("openbox"), "--sm-disable"}));
    // A session bus of the test's own, ended with the test (with what the
    // accessibility launcher starts on it).
    // It starts no services: the program would have it start the desktop's
    // keyring, a daemon of its own that outlives the test.
    const auto address = testing::start_session_bus(session_bus_, *dbus, dir_.path());
    ASSERT_TRUE(address) << "the session bus did not come up";
    env_.push_back(std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", *address));
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    ASSERT_TRUE(launcher_.start({launcher, "--launch-immediately"}));
    // Leaks of the toolkit's libraries at exit are not what this looks for.
    env_.push_back(std::make_unique<testing::ScopedEnv>("ASAN_OPTIONS", "detect_leaks=0"));
    // The other application: a GTK window with entries, its own bridge on.
    ASSERT_TRUE(other_.start({SARVIK_A11Y_GTK_CLIENT}));
    ASSERT_EQ(other_.read_line(30000), "ready");
    ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display(), true));
    for (int i = 0; i < 150 && own_window_.empty(); ++i) {
      own_window_ = command_output("xdotool search --name '^岚栈$' 2>/dev/null | head -1");
      if (own_window_.empty()) app_.pass_output(200ms);
    }
    ASSERT_FALSE(own_window_.empty()) << app_.transcript();
    other_window_ = command_output("xdotool search --name '^Sarvik accessibility test$' | head -1");
    ASSERT_FALSE(other_window_.empty());
    app_.pass_output(2s);  // the page loads
  }

  void xdotool(const std::string& args) {
    const std::string command = "xdotool " + args + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  Geometry geometry(const std::string& window) {
    std::istringstream in(command_output("xdotool getwindowgeometry --shell " + window));
    Geometry g;
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") g.x = value;
      if (key == "Y") g.y = value;
      if (key == "WIDTH") g.width = value;
      if (key == "HEIGHT") g.height = value;
    }
    return g;
  }

  // A command whose refusal is no failure here: a click in the page may
  // have stopped the recording already.
  json::Value call(const std::string& cmd, const json::Value& args) {
    httplib::Client http("127.0.0.1", app_.port());
    http.set_read_timeout(30, 0);
    auto res = http.Post("/ipc", {{"X-Sarvik-Token", testing::ProgramRun::kToken}},
                         json::Value{{"cmd", cmd}, {"args", args}}.dump(), "application/json");
    if (!res) return nullptr;
    auto answer = json::parse_strict(res->body);
    return answer && (*answer)["ok"] == true ? (*answer)["value"] : json::Value(nullptr);
  }

  // Clicks into an empty stretch of the program's page and types there.
  void click_and_type_in_own_window() {
    const Geometry g = geometry(own_window_);
    xdotool("mousemove " + std::to_string(g.x + g.width / 2) + " " + std::to_string(g.y + g.height - 40) + " click 1");
    xdotool("type --delay 30 abc");
    app_.pass_output(300ms);
  }

  bool running() { return !app_.wait_for_end(1ms); }

  testing::TempDir dir_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  testing::Xvfb server_;
  testing::Child window_manager_;
  testing::Child session_bus_;
  testing::Child launcher_;
  testing::Child other_;
  testing::ProgramRun app_;
  std::string own_window_;
  std::string other_window_;
};

TEST_F(AccessibilityStress, RepeatedUseOfTheOwnWindowWithAnAccessibilityBus) {
  const char* rounds_env = std::getenv("SARVIK_A11Y_STRESS_ROUNDS");
  const int rounds = rounds_env ? std::max(1, std::atoi(rounds_env)) : 3;
  int done = 0;
  for (; done < rounds && running(); ++done) {
    xdotool("windowactivate --sync " + other_window_);
    // A second launch hands itself to the running program, which raises its window.
    const std::string again = std::string("'") + SARVIK_PROGRAM + "' --port 0 >/dev/null 2>&1";
    EXPECT_EQ(std::system(again.c_str()), 0);
    app_.pass_output(500ms);
    const json::Value id = call("start_recording", {{"recordSelf", done % 2 == 1}, {"targetWindow", nullptr}});
    app_.pass_output(800ms);
    click_and_type_in_own_window();
    if (id.is_string()) call("pause_recording", {{"id", id}});
    click_and_type_in_own_window();
    for (int i = 0; i < 3; ++i) {
      xdotool("windowactivate --sync " + other_window_);
      xdotool("type --delay 20 xy");
      xdotool("windowactivate --sync " + own_window_);
      app_.pass_output(200ms);
    }
    if (id.is_string()) call("finish_recording", {{"id", id}});
    app_.pass_output(300ms);
  }
  std::cout << "[stress] " << done << " of " << rounds << " rounds\n";
  RecordProperty("rounds", done);
  EXPECT_EQ(done, rounds) << "the program ended during round " << done + 1 << "\n" << app_.transcript();

  const auto status = app_.end_with(SIGTERM, 30s);
  ASSERT_TRUE(status) << app_.transcript();
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << app_.transcript();
  for (const char* report : {"AddressSanitizer", "ThreadSanitizer", "runtime error:", "panicked at"})
    EXPECT_EQ(app_.transcript().find(report), std::string::npos) << report << "\n" << app_.transcript();
}

}  // namespace
}  // namespace sarvik
