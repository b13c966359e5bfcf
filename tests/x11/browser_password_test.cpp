// A login page in Debian's Chromium, started without accessibility flags
// while the real program records: the password typed into its password
// field never reaches the database, the logs, the program's output or an
// export in clear, and the text typed into its plain field is recorded.
// Chromium is no build dependency: without it the test is skipped.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/needs.h"
#include "x11/browser_probe.h"
#include "x11/program_run.h"
#include "x11/xvfb.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::files_holding;
using testing::password_field_exposed;
using testing::xdotool;

constexpr const char* kPassword = "pw7kq3zx";
constexpr const char* kUserName = "openname5";
constexpr const char* kPasswordMask = "[密码已隐藏]";

// Two fields, each over nearly half of the page, so a click at a fixed point
// of the window finds each whatever the height of the browser's tool bars.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in</title><style>
  body { margin: 0; }
  input { position: fixed; left: 0; width: 100%; height: 40vh; font-size: 48px; box-sizing: border-box; }
  #user { top: 0; }
  #pass { top: 55vh; }
</style></head><body>
<input id="user" type="text" aria-label="User name">
<input id="pass" type="password" aria-label="Password">
</body></html>
)";

class BrowserPassword : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dbus = testing::find_program("dbus-daemon");
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    SARVIK_NEEDS("xvfb", "xdotool", "dbus-daemon", "at-spi2-core", "chromium");
    ASSERT_TRUE(dbus && ::access(launcher, X_OK) == 0);
    chromium_ = testing::find_program("chromium");
    ASSERT_TRUE(chromium_);

    ASSERT_TRUE(server_.start("1280x800x24")) << "Xvfb did not start";
    // A bus that starts no services, which would outlive the test.
    const auto address = testing::start_session_bus(session_bus_, *dbus, dir_.path());
    ASSERT_TRUE(address) << "the session bus did not come up";
    session_address_ = *address;
    env_.push_back(std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", *address));
    env_.push_back(std::make_unique<testing::ScopedEnv>("DISPLAY", server_.display()));
    for (const char* name : {"AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "ACCESSIBILITY_ENABLED", "GNOME_ACCESSIBILITY",
                             "QT_ACCESSIBILITY", "CHROME_HEADLESS"})
      ::unsetenv(name);
    {
      // The launcher keeps the switch in the desktop's settings; in memory
      // here, where no settings service runs. It starts off.
      testing::ScopedEnv settings("GSETTINGS_BACKEND", "memory");
      ASSERT_TRUE(launcher_.start({launcher, "--launch-immediately"}));
    }
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    ASSERT_TRUE(app_.start(SARVIK_PROGRAM, home_, "x11", server_.display())) << "the program printed no bridge line";
    std::ofstream(dir_.path() / "login.html") << kPage;
  }

  bool start_browser() {
    return testing::start_chromium(
        browser_, *chromium_, dir_.path() / "browser",
        {"--window-position=0,0", "--window-size=1280,800", "file://" + (dir_.path() / "login.html").string()});
  }

  testing::TempDir dir_;
  testing::Xvfb server_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  testing::Child session_bus_;
  testing::Child launcher_;
  testing::ProgramRun app_;
  // Ended before the buses it talks to.
  testing::Child browser_;
  std::optional<std::string> chromium_;
  std::string session_address_;
  fs::path home_;
};

TEST_F(BrowserPassword, ThePasswordIsMaskedEverywhereAndThePlainFieldKeepsItsText) {
  const json::Value started = app_.invoke("start_recording", {{"recordSelf", false}, {"targetWindow", nullptr}});
  ASSERT_TRUE(started.is_string());
  const std::string id = started.get<std::string>();
  ASSERT_TRUE(app_.wait_for_output("[HOOK] hooks installed"));

  // Started during the recording, as a user opens a browser to sign in.
  ASSERT_TRUE(start_browser());
  ASSERT_TRUE(eventually(
      [] { return !testing::command_output("xdotool search --name '^Sign in' 2>/dev/null").empty(); }, 120s, app_))
      << "no Chromium window";
  // The page's fields come onto the bus once the program has asked the
  // browser, as screen readers do; without that the password would be
  // typed into a field nobody knows to be one.
  EXPECT_TRUE(eventually([&] { return password_field_exposed(session_address_); }, 90s, app_))
      << "Chromium never exposed its page";

  xdotool("mousemove 640 200 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool(std::string("type --delay 80 ") + kUserName);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  xdotool("mousemove 640 650 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool(std::string("type --delay 80 ") + kPassword);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));

  EXPECT_EQ(app_.invoke("finish_recording", {{"id", id}}), nullptr);
  const json::Value loaded = app_.invoke("load_recording", {{"id", id}});
  ASSERT_TRUE(loaded["steps"].is_array()) << loaded.dump();
  std::string descriptions;
  for (const auto& s : loaded["steps"]) descriptions += s["description"].get<std::string>() + "\n";
  EXPECT_NE(descriptions.find(kUserName), std::string::npos) << descriptions;
  EXPECT_NE(descriptions.find(kPasswordMask), std::string::npos) << descriptions;
  EXPECT_EQ(descriptions.find(kPassword), std::string::npos) << descriptions;

  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  const std::string exported = (out / "guide.md").string();
  EXPECT_EQ(app_.invoke("export_recording", {{"id", id}, {"format", "markdown"}, {"outputPath", exported}})["path"],
            exported);
  const std::string document = testing::read_file(exported);
  EXPECT_NE(document.find(kUserName), std::string::npos) << document;
  EXPECT_NE(document.find(kPasswordMask), std::string::npos) << document;

  browser_.stop();
  app_.end_with(SIGTERM, 60s);
  // The plain text is in the stored steps, so a search of the program's
  // files reads what it stored; the password is in none of them.
  EXPECT_FALSE(files_holding(home_, kUserName).empty()) << "the database was not found under " << home_;
  EXPECT_EQ(files_holding(home_, kPassword), std::vector<std::string>{});
  EXPECT_EQ(files_holding(out, kPassword), std::vector<std::string>{});
  EXPECT_EQ(app_.transcript().find(kPassword), std::string::npos) << app_.transcript();
}

}  // namespace
}  // namespace sarvik
