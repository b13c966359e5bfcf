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
#include <set>
#include <sstream>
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

// Pages whose focus moves away from the password field after the keys:
// the password field's text is shown by an eye button (which keeps the focus
// in the field, or takes it), or the page moves the focus on by itself 300 ms
// after the last key, once to a "remember me" box, once through ten fields.
// The eye and the ten fields sit in the band between the two inputs.
constexpr const char* kMovingPageHead = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in</title><style>
  body { margin: 0; }
  input, button { position: fixed; left: 0; width: 100%; height: 40vh; font-size: 48px; box-sizing: border-box; }
  #user { top: 0; }
  #pass { top: 55vh; }
  #eye, #remember { top: 42vh; height: 11vh; }
  .walk { top: 42vh; height: 11vh; width: 10%; }
</style></head><body>
<input id="user" type="text" aria-label="User name">
)";

// What follows the password's keys.
enum class AfterPassword {
  eye,   // a click on the eye, then a key more into the field it shows
  idle,  // the idle pause, during which the page moves the focus
  walk,  // the page's walk through its fields, then a click elsewhere
  // Not after: the eye used before the keys, the field clicked again and
  // typed into while it shows its text.
  revealed_first,
};

struct MovingPage {
  const char* name;
  const char* body;  // after the user field
  AfterPassword after;
};

const MovingPage kMovingPages[] = {
    {"an eye that keeps the focus in the field",
     R"html(<button id="eye" onmousedown="event.preventDefault()"
        onclick="pass.type = pass.type == 'password' ? 'text' : 'password'">eye</button>
<input id="pass" type="password" aria-label="Password">)html",
     AfterPassword::eye},
    {"an eye that takes the focus",
     R"html(<button id="eye" onclick="pass.type = pass.type == 'password' ? 'text' : 'password'">eye</button>
<input id="pass" type="password" aria-label="Password">)html",
     AfterPassword::eye},
    {"an autofocused field left for a remember-me box after the last key",
     R"html(<input id="remember" type="checkbox" aria-label="Remember me">
<input id="pass" type="password" aria-label="Password" autofocus>
<script>let t; pass.oninput = () => { clearTimeout(t); t = setTimeout(() => remember.focus(), 300); };</script>)html",
     AfterPassword::idle},
    {"a page that walks the focus through ten fields",
     R"html(<div id="walk"></div>
<input id="pass" type="password" aria-label="Password">
<script>
  for (let i = 0; i < 10; ++i) {
    const f = document.createElement('input');
    f.className = 'walk'; f.style.left = (i * 10) + '%'; f.setAttribute('aria-label', 'Field ' + i);
    walk.appendChild(f);
  }
  let t;
  pass.oninput = () => { clearTimeout(t); t = setTimeout(() => {
    document.querySelectorAll('.walk').forEach((f, i) => setTimeout(() => f.focus(), 20 * i));
    setTimeout(() => { document.title = 'Walked'; }, 250); }, 300); };
</script>)html",
     AfterPassword::walk},
    {"the password shown by its eye before it is typed",
     R"html(<button id="eye" onclick="pass.type = pass.type == 'password' ? 'text' : 'password'">eye</button>
<input id="pass" type="password" aria-label="Password">)html",
     AfterPassword::revealed_first},
};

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
    // The debug log is written once its folder exists: the password must
    // not reach it either.
    fs::create_directories(home_ / "XDG_STATE_HOME" / "岚栈");
    ASSERT_TRUE(app_.start(SARVIK_PROGRAM, home_, "x11", server_.display())) << "the program printed no bridge line";
    std::ofstream(dir_.path() / "login.html") << kPage;
  }

  bool start_browser(const std::string& page = "login.html") {
    return testing::start_chromium(
        browser_, *chromium_, dir_.path() / "browser",
        {"--window-position=0,0", "--window-size=1280,800", "file://" + (dir_.path() / page).string()});
  }

  bool wait_for_browser_window() {
    return eventually([] { return !testing::command_output("xdotool search --name '^Sign in' 2>/dev/null").empty(); },
                      120s, app_);
  }

  // A click at (640, y) of the window and the keys of `text`, at 80 ms a key.
  void click_and_type(int y, const std::string& text) {
    xdotool("mousemove 640 " + std::to_string(y) + " click 1");
    ASSERT_TRUE(app_.wait_for_output("mouse up"));
    xdotool("type --delay 80 " + text);
  }

  // Finishes the recording, exports it and ends the program: the step
  // texts and the exported document.
  std::pair<std::string, std::string> finish_and_export(const std::string& id) {
    EXPECT_EQ(app_.invoke("finish_recording", {{"id", id}}), nullptr);
    const json::Value loaded = app_.invoke("load_recording", {{"id", id}});
    std::string descriptions;
    if (loaded["steps"].is_array())
      for (const auto& s : loaded["steps"]) descriptions += s["description"].get<std::string>() + "\n";
    const fs::path out = dir_.path() / "out";
    fs::create_directories(out);
    const std::string exported = (out / "guide.md").string();
    EXPECT_EQ(app_.invoke("export_recording", {{"id", id}, {"format", "markdown"}, {"outputPath", exported}})["path"],
              exported);
    std::string document = testing::read_file(exported);
    browser_.stop();
    app_.end_with(SIGTERM, 60s);
    return {descriptions, document};
  }

  // The password in none of the program's files, the export or its output.
  void expect_password_nowhere() {
    EXPECT_TRUE(fs::exists(home_ / "XDG_STATE_HOME" / "岚栈" / "sarvik_debug.log"));
    EXPECT_EQ(files_holding(home_, kPassword), std::vector<std::string>{});
    EXPECT_EQ(files_holding(dir_.path() / "out", kPassword), std::vector<std::string>{});
    EXPECT_EQ(app_.transcript().find(kPassword), std::string::npos) << app_.transcript();
  }

  // The user name whole and the password masked in the step texts, the
  // user name in the exported document, and the password nowhere.
  void expect_user_name_whole_and_password_nowhere(const std::string& descriptions, const std::string& document) {
    EXPECT_NE(descriptions.find(kUserName), std::string::npos) << descriptions;
    EXPECT_NE(descriptions.find(kPasswordMask), std::string::npos) << descriptions;
    EXPECT_EQ(descriptions.find(kPassword), std::string::npos) << descriptions;
    EXPECT_NE(document.find(kUserName), std::string::npos) << document;
    expect_password_nowhere();
  }

  // Finishes the recording, ends the program and starts it again, which
  // backs its database up, and exports the recording in each format of text
  // through it: the step texts of the finished recording.
  std::string finish_back_up_and_export(const std::string& id) {
    EXPECT_EQ(app_.invoke("finish_recording", {{"id", id}}), nullptr);
    const json::Value loaded = app_.invoke("load_recording", {{"id", id}});
    std::string descriptions;
    if (loaded["steps"].is_array())
      for (const auto& s : loaded["steps"]) descriptions += s["description"].get<std::string>() + "\n";
    browser_.stop();
    EXPECT_TRUE(app_.end_with(SIGTERM, 60s));
    EXPECT_TRUE(again_.start(SARVIK_PROGRAM, home_, "x11", server_.display())) << "the program did not start again";
    const fs::path out = dir_.path() / "out";
    fs::create_directories(out);
    for (const char* format : {"html", "markdown", "txt", "skill"}) {
      const std::string exported = (out / (std::string(format) + "-guide")).string();
      EXPECT_EQ(again_.invoke("export_recording", {{"id", id}, {"format", format}, {"outputPath", exported}})["path"],
                exported)
          << format;
    }
    EXPECT_TRUE(again_.end_with(SIGTERM, 60s)) << again_.transcript();
    return descriptions;
  }

  // After `finish_back_up_and_export`: a backup was made, `plain` is in the
  // program's files and the exports, and `secret` in none of them, no log
  // and neither run's output.
  void expect_stored_without(const std::string& secret, const std::string& plain) {
    bool backed_up = false;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      backed_up = backed_up || it->path().filename().string().starts_with("sarvik.db.bak");
    EXPECT_TRUE(backed_up) << "no backup under " << home_;
    EXPECT_TRUE(fs::exists(home_ / "XDG_STATE_HOME" / "岚栈" / "sarvik_debug.log"));
    EXPECT_FALSE(files_holding(home_, plain).empty()) << "the database was not found under " << home_;
    EXPECT_FALSE(files_holding(dir_.path() / "out", plain).empty()) << "no export holds the plain text";
    EXPECT_EQ(files_holding(home_, secret), std::vector<std::string>{});
    EXPECT_EQ(files_holding(dir_.path() / "out", secret), std::vector<std::string>{});
    EXPECT_EQ(app_.transcript().find(secret), std::string::npos) << app_.transcript();
    EXPECT_EQ(again_.transcript().find(secret), std::string::npos) << again_.transcript();
  }

  testing::TempDir dir_;
  testing::Xvfb server_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  testing::Child session_bus_;
  testing::Child launcher_;
  testing::ProgramRun app_;
  testing::ProgramRun again_;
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

namespace sarvik {
namespace {

class BrowserPasswordMovingFocus : public BrowserPassword, public ::testing::WithParamInterface<MovingPage> {};

// Whatever the page does with the focus after the keys, the password stays
// masked and the user name typed beside it stays whole.
TEST_P(BrowserPasswordMovingFocus, ThePasswordIsMaskedWhereverTheFocusWentAfterIt) {
  const MovingPage& page = GetParam();
  std::ofstream(dir_.path() / "moving.html") << kMovingPageHead << page.body << "\n</body></html>\n";
  const std::string id = testing::start_recording(app_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(start_browser("moving.html"));
  ASSERT_TRUE(wait_for_browser_window()) << "no Chromium window";
  EXPECT_TRUE(eventually([&] { return password_field_exposed(session_address_); }, 90s, app_))
      << "Chromium never exposed its page";

  const auto type_user = [&] {
    click_and_type(200, kUserName);
    ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  };
  switch (page.after) {
    case AfterPassword::eye:
      type_user();
      click_and_type(650, kPassword);
      // The eye pressed right after the last key, before the run's flush
      // has read the field, which by then shows its text.
      xdotool("mousemove 640 425 click 1");
      ASSERT_TRUE(app_.wait_for_output("mouse up"));
      click_and_type(650, "9");
      ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
      break;
    case AfterPassword::idle:
      click_and_type(650, kPassword);
      ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
      type_user();
      break;
    case AfterPassword::walk:
      click_and_type(650, kPassword);
      ASSERT_TRUE(eventually(
          [] { return !testing::command_output("xdotool search --name '^Walked' 2>/dev/null").empty(); }, 60s, app_))
          << "the page did not walk its fields";
      type_user();
      break;
    case AfterPassword::revealed_first:
      xdotool("mousemove 640 650 click 1");
      ASSERT_TRUE(app_.wait_for_output("mouse up"));
      xdotool("mousemove 640 425 click 1");
      ASSERT_TRUE(app_.wait_for_output("mouse up"));
      click_and_type(650, kPassword);
      ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
      type_user();
      break;
  }

  const auto [descriptions, document] = finish_and_export(id);
  expect_user_name_whole_and_password_nowhere(descriptions, document);
}

INSTANTIATE_TEST_SUITE_P(Pages, BrowserPasswordMovingFocus, ::testing::ValuesIn(kMovingPages),
                         [](const ::testing::TestParamInfo<MovingPage>& info) {
                           return std::string(1, char('A' + info.index));
                         });

// The test's GTK window (a plain entry, a password entry and its "Show
// password" box), asked over its pipe.
struct GtkDialog {
  testing::Child child;

  // Started with `args`, its entries emptied; false when it did not come up.
  bool open(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{SARVIK_A11Y_GTK_CLIENT};
    argv.insert(argv.end(), args.begin(), args.end());
    return child.start(argv) && child.read_line(60000) == "ready" && ask("clear password") == "ok" &&
           ask("clear plain") == "ok";
  }
  std::optional<std::string> ask(const std::string& command) {
    return child.write_line(command) ? child.read_line(10000) : std::nullopt;
  }
  // The centre of a widget on the screen, as xdotool's words.
  std::string centre(const std::string& name) {
    std::istringstream in(ask("where " + name).value_or(""));
    int x = 0, y = 0, w = 0, h = 0;
    in >> x >> y >> w >> h;
    return std::to_string(x + w / 2) + " " + std::to_string(y + h / 2);
  }
};

// A GTK sign-in dialog opened during the recording, whose "Show password"
// box the user ticks after typing the password: the entry then shows the
// password as plain text, and the focus is on the box. The password is in
// no stored copy, log or export; the user name beside it is whole.
TEST_F(BrowserPassword, AGtkPasswordShownByItsCheckBoxIsMaskedEverywhere) {
  SARVIK_NEEDS("libgtk-3-dev");
  const std::string id = testing::start_recording(app_);
  ASSERT_FALSE(id.empty());
  GtkDialog dialog;
  ASSERT_TRUE(dialog.open()) << "the GTK window did not come up";
  const std::string plain = dialog.centre("plain"), password = dialog.centre("password"), show = dialog.centre("show");
  const auto click = [&](const std::string& at) {
    xdotool("mousemove " + at + " click 1");
    ASSERT_TRUE(app_.wait_for_output("mouse up"));
  };

  click(plain);
  xdotool(std::string("type --delay 80 ") + kUserName);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  click(password);
  xdotool(std::string("type --delay 80 ") + kPassword);
  click(show);
  ASSERT_TRUE(eventually([&] { return dialog.ask("text password") == kPassword; }, 30s, app_))
      << "the entry never held the password";
  click(plain);

  const auto [descriptions, document] = finish_and_export(id);
  expect_user_name_whole_and_password_nowhere(descriptions, document);
}

// The same dialog, its box ticked before the password is typed: the entry
// was read as a password field when it was first clicked, and is typed
// into while it shows its text.
TEST_F(BrowserPassword, AGtkPasswordShownBeforeItIsTypedIsMaskedEverywhere) {
  SARVIK_NEEDS("libgtk-3-dev");
  const std::string id = testing::start_recording(app_);
  ASSERT_FALSE(id.empty());
  GtkDialog dialog;
  ASSERT_TRUE(dialog.open()) << "the GTK window did not come up";
  const std::string plain = dialog.centre("plain"), password = dialog.centre("password"), show = dialog.centre("show");
  const auto click = [&](const std::string& at) {
    xdotool("mousemove " + at + " click 1");
    ASSERT_TRUE(app_.wait_for_output("mouse up"));
  };

  click(password);
  click(show);
  click(password);
  xdotool(std::string("type --delay 80 ") + kPassword);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  ASSERT_TRUE(eventually([&] { return dialog.ask("text password") == kPassword; }, 30s, app_))
      << "the entry never held the password";
  click(plain);
  xdotool(std::string("type --delay 80 ") + kUserName);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  // The dialog's title names the program: the finish drops its last step as
  // one in the program's own window.
  click(plain);

  const auto [descriptions, document] = finish_and_export(id);
  expect_user_name_whole_and_password_nowhere(descriptions, document);
}

// A password put on the clipboard (as a password manager or xclip does) and
// pasted with Ctrl+V into the page's password field: the paste step says a
// password went there, never which.
TEST_F(BrowserPassword, APasswordPastedIntoThePasswordFieldIsMaskedEverywhere) {
  SARVIK_NEEDS("xclip");
  const std::string id = testing::start_recording(app_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(start_browser());
  ASSERT_TRUE(wait_for_browser_window()) << "no Chromium window";
  EXPECT_TRUE(eventually([&] { return password_field_exposed(session_address_); }, 90s, app_))
      << "Chromium never exposed its page";
  // xclip keeps serving the selection until the display ends with the test.
  ASSERT_EQ(std::system((std::string("printf %s '") + kPassword + "' | DISPLAY=" + server_.display() +
                         " xclip -selection clipboard -quiet >/dev/null 2>&1 &")
                            .c_str()),
            0);
  ASSERT_TRUE(eventually(
      [&] {
        return testing::command_output("DISPLAY=" + server_.display() + " xclip -o -selection clipboard") == kPassword;
      },
      30s, app_))
      << "the clipboard never held the password";

  xdotool("mousemove 640 650 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool("key ctrl+v");
  click_and_type(200, kUserName);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));

  const auto [descriptions, document] = finish_and_export(id);
  expect_user_name_whole_and_password_nowhere(descriptions, document);
}

// A browser started before the recording, while the session's accessibility
// was off, exposes no field: every text typed into it is masked as possibly
// secret, and the log says why.
TEST_F(BrowserPassword, ABrowserStartedBeforeTheRecordingHasItsTypingMasked) {
  ASSERT_TRUE(start_browser());
  ASSERT_TRUE(wait_for_browser_window()) << "no Chromium window";
  const std::string id = testing::start_recording(app_);
  ASSERT_FALSE(id.empty());

  click_and_type(200, kUserName);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  click_and_type(650, kPassword);
  ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));

  const auto [descriptions, document] = finish_and_export(id);
  EXPECT_NE(descriptions.find(kPasswordMask), std::string::npos) << descriptions;
  EXPECT_EQ(descriptions.find(kPassword), std::string::npos) << descriptions;
  EXPECT_NE(app_.transcript().find("masked as possibly secret"), std::string::npos) << app_.transcript();
  expect_password_nowhere();
}

}  // namespace
}  // namespace sarvik

namespace sarvik {
namespace {

// Every entry of Chromium's folder beside a hard link of its binary named
// `name` (a copy where no link can be made), as an application built on
// the same engine ships it: the engine finds its data beside its
// executable. The path of that executable, or nothing.
std::optional<fs::path> chromium_under_another_name(const fs::path& dir, const std::string& name) {
  const fs::path lib = "/usr/lib/chromium";
  if (::access((lib / "chromium").c_str(), X_OK) != 0) return std::nullopt;
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const auto& entry : fs::directory_iterator(lib, ec))
    if (entry.path().filename() != "chromium") fs::create_symlink(entry.path(), dir / entry.path().filename(), ec);
  const fs::path exe = dir / name;
  fs::create_hard_link(lib / "chromium", exe, ec);
  if (ec) fs::copy_file(lib / "chromium", exe, ec);
  if (ec) return std::nullopt;
  return exe;
}

// A Chromium under a name of its own, started before the recording while
// the session's accessibility was off, exposes no field: what is typed into
// it is masked as possibly secret, while the texts typed into a plain GTK
// window before and after it are kept whole. The typed text is in no stored
// copy (the database, its backup, the log), no export and no output.
TEST_F(BrowserPassword, AChromiumUnderAnotherNameStartedBeforeTheRecordingHasItsTypingMasked) {
  SARVIK_NEEDS("libgtk-3-dev");
  const auto engine = chromium_under_another_name(dir_.path() / "engine", "webview");
  ASSERT_TRUE(engine) << "no Chromium binary to link";
  ASSERT_TRUE(testing::start_chromium(
      browser_, engine->string(), dir_.path() / "browser",
      {"--window-position=0,0", "--window-size=1280,800", "file://" + (dir_.path() / "login.html").string()}));
  ASSERT_TRUE(wait_for_browser_window()) << "no Chromium window";
  GtkDialog dialog;
  ASSERT_TRUE(dialog.open({"--unfocused"})) << "the GTK window did not come up";
  const std::string plain = dialog.centre("plain");
  const std::string page = testing::command_output("xdotool search --name '^Sign in' | head -1");
  const std::string gtk = testing::command_output("xdotool search --name '^Sarvik accessibility test' | head -1");
  ASSERT_FALSE(page.empty() || gtk.empty());

  const std::string id = testing::start_recording(app_);
  ASSERT_FALSE(id.empty());
  // No window manager gives the focus: each window is handed it before its
  // click.
  const auto type_into = [&](const std::string& window, const std::string& at, const std::string& text) {
    xdotool("windowfocus --sync " + window + " mousemove " + at + " click 1");
    ASSERT_TRUE(app_.wait_for_output("mouse up"));
    xdotool("type --delay 80 " + text);
    ASSERT_TRUE(app_.wait_for_output("[BG] idle flush"));
  };
  constexpr const char* kAfter = "closename8";
  type_into(gtk, plain, kUserName);
  type_into(page, "640 650", kPassword);
  ASSERT_EQ(dialog.ask("clear plain"), "ok");
  // The recording ends with this typing, in a window whose title names the
  // program.
  type_into(gtk, plain, kAfter);

  dialog.child.stop();
  const std::string descriptions = finish_back_up_and_export(id);
  EXPECT_NE(descriptions.find(kUserName), std::string::npos) << descriptions;
  EXPECT_NE(descriptions.find(kAfter), std::string::npos) << descriptions;
  EXPECT_NE(descriptions.find(kPasswordMask), std::string::npos) << descriptions;
  EXPECT_EQ(descriptions.find(kPassword), std::string::npos) << descriptions;
  EXPECT_NE(app_.transcript().find("masked as possibly secret"), std::string::npos) << app_.transcript();
  expect_stored_without(kPassword, kAfter);
}

// The words of `stty -a` for the tty of the shell that terminal `pid` runs.
std::set<std::string> shell_tty_mode(int pid) {
  std::istringstream words(testing::command_output("stty -a -F \"$(readlink /proc/$(pgrep -P " + std::to_string(pid) +
                                                   " | head -1)/fd/0)\" 2>/dev/null"));
  std::set<std::string> out;
  for (std::string word; words >> word;) out.insert(word);
  return out;
}

// A terminal as the user starts it, and how its window is found.
struct TerminalProgram {
  const char* name;
  std::vector<std::string> args;
  const char* search;  // xdotool's words
};

class TerminalRecording : public BrowserPassword, public ::testing::WithParamInterface<TerminalProgram> {};

// A password typed at a terminal's silent prompt (`read -s`, as sudo, ssh
// and passwd prompt) while the real program records, in xterm and in a VTE
// terminal: it is in no stored copy, export, log or output, and the
// commands typed at the shell's prompt around it stay whole.
TEST_P(TerminalRecording, ASilentPromptsKeysAreStoredNowhere) {
  const TerminalProgram& t = GetParam();
  SARVIK_NEEDS("xterm", "sakura");
  constexpr const char* kSecret = "tz8wq4mv";
  constexpr const char* kCommand = "echo done47";
  testing::Child terminal;
  std::vector<std::string> argv{*testing::find_program(t.name)};
  argv.insert(argv.end(), t.args.begin(), t.args.end());
  ASSERT_TRUE(terminal.start(argv));
  const auto mode_is = [&](const char* canonical, const char* echo) {
    return eventually(
        [&] {
          const auto mode = shell_tty_mode(terminal.pid());
          return mode.contains(canonical) && mode.contains(echo);
        },
        60s, app_);
  };
  // The shell's line editor waits at its prompt.
  ASSERT_TRUE(mode_is("-icanon", "-echo")) << "the terminal's shell never came up";
  std::string window;
  ASSERT_TRUE(eventually(
      [&] {
        window = testing::command_output(std::string("xdotool search ") + t.search + " | head -1");
        return !window.empty();
      },
      60s, app_))
      << "no terminal window";
  const std::string id = testing::start_recording(app_);
  ASSERT_FALSE(id.empty());
  xdotool("windowfocus --sync " + window + " mousemove --window " + window + " 200 120 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool("type --delay 60 'read -s v'");
  xdotool("key Return");
  ASSERT_TRUE(mode_is("icanon", "-echo")) << "read -s never turned the echo off";
  xdotool(std::string("type --delay 60 ") + kSecret);
  xdotool("key Return");
  ASSERT_TRUE(mode_is("-icanon", "-echo")) << "the shell's prompt never came back";
  xdotool(std::string("type --delay 60 '") + kCommand + "'");
  xdotool("key Return");
  // A click more ends the recording's input: the last typing step is in
  // before its click step is.
  xdotool("mousemove --window " + window + " 210 130 click 1");
  ASSERT_TRUE(app_.wait_for_output("click step added"));

  const std::string descriptions = finish_back_up_and_export(id);
  terminal.stop();
  EXPECT_NE(descriptions.find("read -s v"), std::string::npos) << descriptions;
  EXPECT_NE(descriptions.find(kCommand), std::string::npos) << descriptions;
  EXPECT_NE(descriptions.find(kPasswordMask), std::string::npos) << descriptions;
  EXPECT_EQ(descriptions.find(kSecret), std::string::npos) << descriptions;
  expect_stored_without(kSecret, kCommand);
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalRecording,
    ::testing::Values(TerminalProgram{"xterm",
                                      {"-T", "Term7", "-geometry", "100x30+0+0", "-e", "bash", "--norc", "--noprofile"},
                                      "--name '^Term7'"},
                      // A VTE terminal, on the accessibility bus.
                      TerminalProgram{"sakura", {"-e", "bash --norc --noprofile"}, "--onlyvisible --class sakura"}),
    [](const ::testing::TestParamInfo<TerminalProgram>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sarvik
