// A sign-in page in Debian's Firefox ESR, on a desktop with a window manager,
// while the real program records. Firefox is no build dependency: without it
// the tests are skipped.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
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
using testing::start_recording;
using testing::wait_for_window;
using testing::xdotool;

constexpr const char* kPassword = "pw7kq3zx";
constexpr const char* kUserName = "openname5";
constexpr const char* kPasswordMask = "[密码已隐藏]";

// Fields, a button and a link, each over a quarter of the page, so a click at
// a fixed point of the window finds each whatever the height of the
// browser's tool bars.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in</title><style>
  body { margin: 0; }
  input, button, a { position: fixed; left: 0; width: 100%; height: 25vh; font-size: 48px; box-sizing: border-box; }
  #user { top: 0; }
  #pass { top: 33vh; }
  #go { top: 66vh; width: 50%; }
  #help { top: 66vh; left: 50%; width: 50%; display: block; }
</style></head><body>
<input id="user" type="text" aria-label="User name">
<input id="pass" type="password" aria-label="Password">
<button id="go" type="button">Continue</button>
<a id="help" href="#help">Forgot password</a>
</body></html>
)";

// Preferences of a profile that opens the page and nothing else.
constexpr const char* kUserJs =
    R"(user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("startup.homepage_welcome_url", "");
user_pref("startup.homepage_welcome_url.additional", "");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.healthreport.uploadEnabled", false);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.tabs.warnOnClose", false);
user_pref("signon.rememberSignons", false);
user_pref("browser.sessionstore.resume_from_crash", false);
user_pref("app.update.auto", false);
user_pref("app.update.disabledForTesting", true);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
user_pref("extensions.update.enabled", false);
user_pref("browser.translations.automaticallyPopup", false);
)";

class FirefoxRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dbus = testing::find_program("dbus-daemon");
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    SARVIK_NEEDS("xvfb", "xdotool", "openbox", "dbus-daemon", "at-spi2-core", "firefox-esr");
    ASSERT_TRUE(dbus && ::access(launcher, X_OK) == 0);
    firefox_ = testing::find_program("firefox-esr");
    ASSERT_TRUE(firefox_);

    // No key repeats: a key whose release a loaded machine delays would
    // type its letter twice.
    ASSERT_TRUE(server_.start("1280x800x24", {"-ardelay", "60000"})) << "Xvfb did not start";
    env_.push_back(std::make_unique<testing::ScopedEnv>("DISPLAY", server_.display()));
    ASSERT_TRUE(window_manager_.start({*testing::find_program("openbox"), "--sm-disable"}));
    const auto address = testing::start_session_bus(session_bus_, *dbus, dir_.path());
    ASSERT_TRUE(address) << "the session bus did not come up";
    session_address_ = *address;
    env_.push_back(std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", *address));
    for (const char* name : {"AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "ACCESSIBILITY_ENABLED", "GNOME_ACCESSIBILITY",
                             "QT_ACCESSIBILITY", "MOZ_HEADLESS"})
      ::unsetenv(name);
    {
      testing::ScopedEnv settings("GSETTINGS_BACKEND", "memory");
      ASSERT_TRUE(launcher_.start({launcher, "--launch-immediately"}));
    }
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    ASSERT_TRUE(app_.start(SARVIK_PROGRAM, home_, "x11", server_.display())) << "the program printed no bridge line";
    std::ofstream(dir_.path() / "login.html") << kPage;
  }

  // Firefox as a user starts it: no accessibility flag or variable, a
  // profile and home of its own.
  bool start_browser() {
    const fs::path own = dir_.path() / "browser";
    fs::create_directories(own / "profile");
    std::ofstream(own / "profile" / "user.js") << kUserJs;
    // No crash reporter window should it crash.
    return browser_.start(
        testing::as_a_user(own, {"MOZ_CRASHREPORTER_DISABLE=1", *firefox_, "-no-remote", "-profile",
                                 (own / "profile").string(), "file://" + (dir_.path() / "login.html").string()}));
  }

  // The browser's window, once it shows the page, moved to the screen's
  // corner at a known size.
  // The finished recording's steps and its export keep the user name and
  // mask the password, which is in none of the program's files and not in
  // its output. Ends the browser and the program.
  void expect_password_masked_everywhere(const std::string& id) {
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
    EXPECT_EQ(document.find(kPassword), std::string::npos) << document;

    browser_.stop();
    app_.end_with(SIGTERM, 60s);
    EXPECT_FALSE(files_holding(home_, kUserName).empty()) << "the database was not found under " << home_;
    EXPECT_EQ(files_holding(home_, kPassword), std::vector<std::string>{});
    EXPECT_EQ(files_holding(out, kPassword), std::vector<std::string>{});
    EXPECT_EQ(app_.transcript().find(kPassword), std::string::npos) << app_.transcript();
  }

  // The element names in the anchors of the stored click steps, in step
  // order.
  std::vector<std::string> click_anchor_names() {
    std::vector<std::string> names;
    std::error_code ec;
    fs::path file;
    for (auto it = fs::recursive_directory_iterator(home_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename() == "sarvik.db") file = it->path();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (rc != SQLITE_OK) {
      ADD_FAILURE() << "no database at " << file;
      return names;
    }
    sqlite3_stmt* raw_stmt = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "SELECT uia_anchor FROM steps WHERE action_type = "
                       "'click' ORDER BY order_index",
                       -1, &raw_stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw_stmt, sqlite3_finalize);
    while (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
      auto anchor = json::parse_strict(text ? text : "");
      names.push_back(anchor && (*anchor)["name"].is_string() ? (*anchor)["name"].get<std::string>() : "");
    }
    return names;
  }

  testing::TempDir dir_;
  testing::Xvfb server_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  testing::Child window_manager_;
  testing::Child session_bus_;
  testing::Child launcher_;
  testing::ProgramRun app_;
  testing::Child browser_;
  std::optional<std::string> firefox_;
  std::string session_address_;
  fs::path home_;
};

// Firefox started before the recording, its password field given the focus
// then, as a user who opens the sign-in page and then starts the recording
// with its shortcut: Firefox comes onto the bus only once the recording
// switched accessibility on, and tells no focus change after that, so the
// field is found by a search, inside the page that holds the focus.
TEST_F(FirefoxRecording, APasswordFieldFocusedBeforeTheRecordingIsMaskedEverywhere) {
  ASSERT_TRUE(start_browser());
  ASSERT_FALSE(wait_for_window("^Sign in", 120s, app_).empty()) << "no Firefox window";
  xdotool("mousemove 640 440 click 1");

  const std::string id = start_recording(app_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(eventually([&] { return password_field_exposed(session_address_); }, 90s, app_))
      << "Firefox never exposed its page";
  xdotool(std::string("type --delay 80 ") + kPassword);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  xdotool("mousemove 640 200 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool(std::string("type --delay 80 ") + kUserName);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));

  EXPECT_EQ(app_.invoke("finish_recording", {{"id", id}}), nullptr);
  expect_password_masked_everywhere(id);
}

// Firefox started during the recording: each click names the element under
// it, the first one in the page too, and every step names the page.
TEST_F(FirefoxRecording, StartedDuringTheRecordingItsStepsNameThePageAndTheElements) {
  const std::string id = start_recording(app_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(start_browser());
  ASSERT_FALSE(wait_for_window("^Sign in", 120s, app_).empty()) << "no Firefox window";
  ASSERT_TRUE(eventually([&] { return password_field_exposed(session_address_); }, 90s, app_))
      << "Firefox never exposed its page";

  xdotool("mousemove 640 200 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool(std::string("type --delay 80 ") + kUserName);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  xdotool("mousemove 640 440 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool(std::string("type --delay 80 ") + kPassword);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  xdotool("mousemove 300 670 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool("mousemove 960 670 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));

  EXPECT_EQ(app_.invoke("finish_recording", {{"id", id}}), nullptr);
  const json::Value loaded = app_.invoke("load_recording", {{"id", id}});
  ASSERT_TRUE(loaded["steps"].is_array()) << loaded.dump();
  for (const auto& s : loaded["steps"]) {
    const std::string title = s["title"].get<std::string>();
    EXPECT_NE(title.find("「Sign in」"), std::string::npos) << title;
  }
  expect_password_masked_everywhere(id);
  EXPECT_EQ(click_anchor_names(), (std::vector<std::string>{"User name", "Password", "Continue", "Forgot password"}));
}

}  // namespace
}  // namespace sarvik
