// Accessibility and clipboard through the Linux backend, against a private
// Xvfb server, a private session bus with its accessibility bus, a GTK window
// and xclip.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_clipboard.h"
#include "recorder/text/anchor.h"
#include "recorder/text/ui_automation.h"
#include "recording_run.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "xvfb.h"

// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

namespace sarvik {
namespace {

using namespace std::chrono_literals;
using platform::Platform;

// Sends a command to the GTK window and waits for its answer.
std::optional<std::string> ask(testing::Child& window, const std::string& command) {
  if (!window.write_line(command)) return std::nullopt;
  return window.read_line(10000);
}

// Polls `check` for up to `limit`; the backends answer what the applications
// show, which settles shortly after each change.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 8000ms) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return check();
}

bool root_has_property(const std::string& display, const char* name) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool found = false;
  const Atom atom = XInternAtom(d, name, True);
  if (atom != None) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data) {
      found = count > 0;
      XFree(data);
    }
  }
  XCloseDisplay(d);
  return found;
}

// One server for each suite: the clipboard needs only the display; the
// accessibility suite adds a session bus, the accessibility bus launcher and
// the GTK window.
class PlainDisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Xvfb::binary()) return;
    server_ = new testing::Xvfb();
    if (!server_->start()) delete server_, server_ = nullptr;
  }
  static void TearDownTestSuite() { delete server_, server_ = nullptr; }

  void SetUp() override {
    SARVIK_NEEDS("xvfb", "xclip");
    ASSERT_TRUE(server_) << "Xvfb did not start";
    platform_ = platform::linux_platform(server_->display());
  }

  // xclip owning the clipboard with `text` until it is ended.
  std::unique_ptr<testing::Child> own_clipboard(const std::string& text) {
    const auto file = dir_ / "clip.txt";
    std::ofstream(file, std::ios::binary) << text;
    auto child = std::make_unique<testing::Child>();
    EXPECT_TRUE(child->start({*testing::find_program("xclip"), "-display", server_->display(), "-selection",
                              "clipboard", "-quiet", "-i", file.string()}));
    return child;
  }

  static testing::Xvfb* server_;
  testing::TempDir dir_;
  Platform platform_;
};
testing::Xvfb* PlainDisplay::server_ = nullptr;

TEST_F(PlainDisplay, ReadsTheTextAnotherProgramCopied) {
  // Nobody owns the clipboard yet.
  EXPECT_EQ(recorder::read_clipboard_text(platform_), std::nullopt);

  const std::string text = "复制的文字 copied\ttext\n第二行";
  auto owner = own_clipboard(text);
  EXPECT_TRUE(eventually([&] { return recorder::read_clipboard_text(platform_) == text; }));
  owner.reset();

  // A text past the limit is refused, not cut.
  auto big_owner = own_clipboard(std::string(platform::x11::X11Clipboard::kMaxTextBytes + 10, 'x'));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder::read_clipboard_text(platform_), std::nullopt);
  // One just under it comes through.
  big_owner = own_clipboard(std::string(platform::x11::X11Clipboard::kMaxTextBytes, 'y'));
  EXPECT_TRUE(eventually([&] {
    auto got = recorder::read_clipboard_text(platform_);
    return got && got->size() == platform::x11::X11Clipboard::kMaxTextBytes && got->front() == 'y';
  }));
}

TEST_F(PlainDisplay, AccessibilityWithoutABusAnswersAbsent) {
  // Nothing tells where an accessibility bus would be.
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(recorder::a11y_warmup(platform_, 3, 1));
  EXPECT_EQ(recorder::read_focused_text(platform_), std::nullopt);
  EXPECT_EQ(recorder::uia_selected_text(platform_), std::nullopt);
  EXPECT_EQ(platform_.accessibility->element_at({10, 10}, 1), std::nullopt);
  EXPECT_EQ(platform_.accessibility->session_accessibility(), std::nullopt);
  EXPECT_FALSE(platform_.accessibility->set_session_accessibility(true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
}

class AtspiDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Xvfb::binary()) return skip("Xvfb is not available");
    const auto dbus = testing::find_program("dbus-daemon");
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    if (!dbus || ::access(launcher, X_OK) != 0) return skip("dbus-daemon or at-spi-bus-launcher is missing");
    server_ = new testing::Xvfb();
    if (!server_->start()) return skip("Xvfb did not start");

    session_bus_ = new testing::Child();
    if (!session_bus_->start({*dbus, "--session", "--nofork", "--print-address=1"}))
      return skip("the session bus did not start");
    const auto address = session_bus_->read_line(10000);
    if (!address || address->empty()) return skip("the session bus gave no address");
    // The backend, the bus launcher and the GTK window find their buses
    // through these.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");

    launcher_ = new testing::Child();
    // The launcher keeps the session's accessibility switch in the desktop's
    // settings, which need a settings service; in memory it holds for the
    // launcher's life.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    const bool launched = launcher_->start({launcher, "--launch-immediately"});
    ::unsetenv("GSETTINGS_BACKEND");
    if (!launched) return skip("at-spi-bus-launcher did not start");
    if (!eventually([] { return root_has_property(server_->display(), "AT_SPI_BUS"); }, 10000ms))
      return skip("the accessibility bus was not announced");

    // The toolkit's threads meet in uninstrumented libraries, which a
    // sanitized build of the window would report; the window is only a
    // fixture (the option is read at process start, so this process keeps
    // reporting).
    ::setenv("TSAN_OPTIONS", "report_bugs=0", 1);
    window_ = new testing::Child();
    if (!window_->start({SARVIK_A11Y_GTK_CLIENT}) || window_->read_line(20000) != "ready")
      return skip("the GTK window did not start");
  }
  static void TearDownTestSuite() {
    delete window_;
    delete launcher_;
    delete session_bus_;
    delete server_;
    window_ = nullptr, launcher_ = nullptr, session_bus_ = nullptr, server_ = nullptr;
  }
  static void skip(const char* why) { skip_reason_ = why; }

  void SetUp() override {
    SARVIK_NEEDS("xvfb", "dbus-daemon", "at-spi2-core", "libgtk-3-dev");
    if (skip_reason_) GTEST_SKIP() << skip_reason_;
    platform_ = platform::linux_platform(server_->display());
  }

  // Gives the suite's plain entry the focus and waits until it is read so.
  void focus_plain_entry() {
    ASSERT_EQ(ask(*window_, "focus plain"), "ok");
    ASSERT_TRUE(eventually([&] {
      auto focused = recorder::read_focused_text(platform_);
      return focused && !focused->is_password;
    }));
  }

  static inline const char* skip_reason_ = nullptr;
  static inline testing::Xvfb* server_ = nullptr;
  static inline testing::Child* session_bus_ = nullptr;
  static inline testing::Child* launcher_ = nullptr;
  static inline testing::Child* window_ = nullptr;
  Platform platform_;
};

// The session's accessibility switch as the launcher keeps it, read back as
// the applications read it.
TEST_F(AtspiDesktop, SessionAccessibilitySwitch) {
  SARVIK_NEEDS("libglib2.0-bin");
  platform::Accessibility& a11y = *platform_.accessibility;
  const auto before = a11y.session_accessibility();
  ASSERT_TRUE(before.has_value());
  const auto as_applications_read_it = [] {
    const std::string command =
        "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
        "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    return out;
  };
  for (const bool on : {!*before, *before}) {
    EXPECT_TRUE(a11y.set_session_accessibility(on));
    EXPECT_EQ(a11y.session_accessibility(), on);
    EXPECT_EQ(as_applications_read_it(), on ? "(<true>,)\n" : "(<false>,)\n");
  }
}

TEST_F(AtspiDesktop, FocusedEntryTextAndPasswordFlag) {
  ASSERT_EQ(ask(*window_, "focus plain"), "ok");
  EXPECT_TRUE(recorder::a11y_warmup(platform_, 40, 250));
  EXPECT_TRUE(eventually([&] {
    auto focused = recorder::read_focused_text(platform_);
    return focused && focused->text == "hello entry" && !focused->is_password;
  }));

  ASSERT_EQ(ask(*window_, "focus password"), "ok");
  EXPECT_TRUE(eventually([&] {
    auto focused = recorder::read_focused_text(platform_);
    return focused && focused->is_password;
  }));

  ASSERT_EQ(ask(*window_, "focus plain"), "ok");
  EXPECT_TRUE(eventually([&] {
    auto focused = recorder::read_focused_text(platform_);
    return focused && focused->text == "hello entry" && !focused->is_password;
  }));
}

// The helper keeps every focus change with the instant its news came, so
// a key handled late is matched with the entry that had the focus when it
// was pressed, and read as that entry is now.
TEST_F(AtspiDesktop, FocusChangesAreKeptWithTheirInstants) {
  platform::Accessibility& a11y = *platform_.accessibility;
  EXPECT_TRUE(recorder::a11y_warmup(platform_, 40, 250));
  // Each focus given, then the instant it was seen to hold; the first may
  // be where the focus already was.
  std::vector<std::pair<bool, platform::MonoTime>> held;
  for (const bool password : {true, false, true}) {
    ASSERT_EQ(ask(*window_, password ? "focus password" : "focus plain"), "ok");
    ASSERT_TRUE(eventually([&] {
      auto focused = recorder::read_focused_text(platform_);
      return focused && focused->is_password == password;
    }));
    held.push_back({password, platform_.clock->now()});
  }
  for (const auto& [password, at] : held) {
    auto then = a11y.focus_history(at, at);
    ASSERT_TRUE(then);
    ASSERT_EQ(then->size(), 1u);
    EXPECT_EQ(then->back().is_password, password);
    EXPECT_LE(then->back().since, at);
    if (!password) {
      EXPECT_EQ(then->back().text, "hello entry");
    }
  }
  auto all = a11y.focus_history(held.front().second, held.back().second);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_TRUE((*all)[0].is_password);
  EXPECT_FALSE((*all)[1].is_password);
  EXPECT_TRUE((*all)[0].same_element((*all)[2]));
  EXPECT_FALSE((*all)[0].same_element((*all)[1]));
  EXPECT_LT((*all)[0].since, (*all)[1].since);
  EXPECT_LT((*all)[1].since, (*all)[2].since);
}

// A focus change is stamped as its news arrives, though the helper is busy
// for seconds with a window that does not answer: a key typed right after
// the change is matched with the element it went to.
TEST_F(AtspiDesktop, FocusChangesKeepTheirInstantWhileTheHelperIsBusy) {
  platform::Accessibility& a11y = *platform_.accessibility;
  EXPECT_TRUE(recorder::a11y_warmup(platform_, 40, 250));
  ASSERT_NO_FATAL_FAILURE(focus_plain_entry());
  testing::Child stuck;
  ASSERT_TRUE(stuck.start({SARVIK_A11Y_GTK_CLIENT, "--unfocused"}));
  ASSERT_EQ(stuck.read_line(20000), "ready");
  ASSERT_EQ(ask(stuck, "hang 8000"), "ok");
  // The question goes to the window that answers nothing: each of the
  // helper's calls waits out its time limit, far longer than the program
  // waits for the answer.
  EXPECT_FALSE(a11y.element_at({60, 40}, platform::ProcessId(stuck.pid())));

  ASSERT_EQ(ask(*window_, "focus password"), "ok");
  const platform::MonoTime typed = platform_.clock->now();
  ASSERT_TRUE(eventually(
      [&] {
        auto focused = recorder::read_focused_text(platform_);
        return focused && focused->is_password;
      },
      20000ms));
  auto then = a11y.focus_history(typed + 200ms, typed + 200ms);
  ASSERT_TRUE(then);
  ASSERT_EQ(then->size(), 1u);
  EXPECT_TRUE(then->back().is_password);
  EXPECT_LE(then->back().since, typed + 200ms);
}

// The element focused before the first change the helper heard stands for
// the time before it, however long the machine has been up.
TEST_F(AtspiDesktop, TheFocusBeforeTheFirstChangeHeardIsKept) {
  platform::Accessibility& a11y = *platform_.accessibility;
  ASSERT_EQ(ask(*window_, "focus plain"), "ok");
  EXPECT_TRUE(recorder::a11y_warmup(platform_, 40, 250));
  ASSERT_TRUE(eventually([&] {
    auto focused = recorder::read_focused_text(platform_);
    return focused && !focused->is_password;
  }));
  const platform::MonoTime before = platform_.clock->now();
  ASSERT_EQ(ask(*window_, "focus password"), "ok");
  ASSERT_TRUE(eventually([&] {
    auto focused = recorder::read_focused_text(platform_);
    return focused && focused->is_password;
  }));
  auto then = a11y.focus_history(before, before);
  ASSERT_TRUE(then);
  ASSERT_EQ(then->size(), 1u);
  EXPECT_FALSE(then->back().is_password);
  EXPECT_EQ(then->back().text, "hello entry");
}

TEST_F(AtspiDesktop, SelectionTextAndRectangle) {
  ASSERT_EQ(ask(*window_, "select 0 5"), "ok");
  EXPECT_TRUE(eventually([&] { return recorder::uia_selected_text(platform_) == "hello"; }));
  auto rect = recorder::uia_selection_rect_verified(platform_, std::string_view("hello"));
  ASSERT_TRUE(rect);
  EXPECT_GE(rect->width, 4);
  EXPECT_GE(rect->height, 4);
  // The entry sits near the window's top-left corner at (40, 30).
  EXPECT_GE(rect->x, 40);
  EXPECT_LT(rect->x, 200);
  EXPECT_GE(rect->y, 30);
  EXPECT_LT(rect->y, 200);
  // Another copied text does not match the selection.
  EXPECT_EQ(recorder::uia_selection_rect_verified(platform_, std::string_view("something else")), std::nullopt);
}

TEST_F(AtspiDesktop, ElementUnderThePoint) {
  const auto where = ask(*window_, "where button");
  ASSERT_TRUE(where);
  std::istringstream in(*where);
  int x = 0, y = 0, w = 0, h = 0;
  ASSERT_TRUE(in >> x >> y >> w >> h) << *where;
  std::optional<recorder::UiaNameAtPoint> named;
  EXPECT_TRUE(eventually([&] {
    named = recorder::uia_name_at_point(platform_, x + w / 2, y + h / 2);
    return named.has_value();
  }));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, "Press me");
  EXPECT_LE(named->bounds.x, x + w / 2);
  EXPECT_GT(named->bounds.right(), x + w / 2);

  auto anchor = recorder::anchor_at_point(platform_, x + w / 2, y + h / 2);
  ASSERT_TRUE(anchor);
  EXPECT_EQ(anchor->name, "Press me");
  EXPECT_NEAR(anchor->nfx, 0.5, 0.05);
}

// A window without child windows, as LibreOffice Calc's: its tool bar's
// fields through the accessibility helper, and the cell reference read from
// the one named as a name box.
TEST_F(AtspiDesktop, NameBoxAmongTheToolBarFields) {
  const auto window = platform_.windows->foreground_window();
  ASSERT_TRUE(window);
  const auto pid = platform_.windows->window_pid(*window);
  ASSERT_TRUE(pid);
  std::vector<platform::WindowField> fields;
  EXPECT_TRUE(eventually([&] {
    fields = platform_.accessibility->window_fields(*pid);
    return fields.size() >= 2;
  }));
  std::vector<std::string> seen;
  for (const auto& f : fields) seen.push_back(f.name + "=" + f.text + (f.in_tool_bar ? " (tool bar)" : ""));
  // The password entry is no field: its text is never read.
  EXPECT_EQ(seen, (std::vector<std::string>{"=hello entry", "Name Box=C4 (tool bar)", "=Z9 (tool bar)"}));

  EXPECT_EQ(recorder::spreadsheet_cell_ref(platform_, {}), std::nullopt);  // not a spreadsheet
  ASSERT_EQ(ask(*window_, "title Budget.ods - LibreOffice Calc"), "ok");
  EXPECT_TRUE(eventually([&] { return recorder::spreadsheet_cell_ref(platform_, {}) == "C4"; }));
  ASSERT_EQ(ask(*window_, "title Sarvik accessibility test"), "ok");
}

// A password entry whose text its "Show password" box shows is a plain
// entry from then on; the element still answers as a password field, in
// the focus change that went to it, in the focus read now and in a later
// focus change to it (the user reveals the password, then types into it).
TEST_F(AtspiDesktop, AnEntryFocusedAsAPasswordFieldStaysOneOnceItsTextIsShown) {
  platform::Accessibility& a11y = *platform_.accessibility;
  EXPECT_TRUE(recorder::a11y_warmup(platform_, 40, 250));
  ASSERT_NO_FATAL_FAILURE(focus_plain_entry());
  ASSERT_EQ(ask(*window_, "focus password"), "ok");
  const platform::MonoTime typed = platform_.clock->now();
  ASSERT_TRUE(eventually([&] {
    auto then = a11y.focus_history(typed + 100ms, typed + 100ms);
    return then && !then->empty() && then->back().is_password;
  }));
  ASSERT_EQ(ask(*window_, "show on"), "ok");
  std::optional<platform::FocusedText> shown;
  EXPECT_TRUE(eventually([&] {
    shown = recorder::read_focused_text(platform_);
    return shown && shown->text == "hunter2";
  })) << "the entry never showed its text";
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->is_password);
  auto then = a11y.focus_history(typed + 100ms, typed + 100ms);
  ASSERT_TRUE(then);
  ASSERT_EQ(then->size(), 1u);
  EXPECT_TRUE(then->back().is_password);
  // Focused again once shown: a new change of the same element.
  ASSERT_EQ(ask(*window_, "focus plain"), "ok");
  ASSERT_EQ(ask(*window_, "focus password"), "ok");
  const platform::MonoTime again = platform_.clock->now();
  std::optional<std::vector<platform::FocusedText>> later;
  EXPECT_TRUE(eventually([&] {
    later = a11y.focus_history(again + 100ms, again + 100ms);
    return later && !later->empty() && later->back().text == "hunter2";
  })) << "the focus never came back to the entry";
  ASSERT_TRUE(later && !later->empty());
  EXPECT_TRUE(later->back().is_password);
  ASSERT_EQ(ask(*window_, "show off"), "ok");
  ASSERT_EQ(ask(*window_, "focus plain"), "ok");
}

// A sign-in dialog's password entry with a "Show password" check button:
// the user types the password, then ticks the box to check it, so the entry
// is a plain one showing the typed keys by the time the run ends, and the
// focus is on the box. The password is in no step; the user name typed
// before it is whole.
TEST_F(AtspiDesktop, ThePasswordShownByItsCheckBoxIsInNoStep) {
  SARVIK_NEEDS("xdotool");
  testing::Child dialog;
  ASSERT_TRUE(dialog.start({SARVIK_A11Y_GTK_CLIENT}));
  ASSERT_EQ(dialog.read_line(20000), "ready");
  ASSERT_EQ(ask(dialog, "clear password"), "ok");
  ASSERT_EQ(ask(dialog, "clear plain"), "ok");
  EXPECT_TRUE(recorder::a11y_warmup(platform_, 40, 250));
  auto centre = [&](const std::string& name) {
    std::istringstream in(ask(dialog, "where " + name).value_or(""));
    int x = 0, y = 0, w = 0, h = 0;
    in >> x >> y >> w >> h;
    return std::to_string(x + w / 2) + " " + std::to_string(y + h / 2);
  };
  const std::string plain = centre("plain"), password = centre("password"), show = centre("show");
  auto xdotool = [&](const std::string& args) {
    const std::string command = "DISPLAY=" + server_->display() + " xdotool " + args;
    return std::system(command.c_str()) == 0;
  };
  Platform p = platform_;
  p.ocr = platform::null_platform().ocr;
  const std::string secret = "Gtk7secret";
  {
    // Each entry is typed into once the service has heard that it holds
    // the focus: keys whose field's news comes late are masked when the
    // field focused before it is a password field.
    const auto focused_at = [&](const std::string& at) {
      std::istringstream in(at);
      int x = 0, y = 0;
      in >> x >> y;
      return eventually(
          [&] {
            // The entries are empty: the element that has the focus now,
            // as the service's focus news tells it.
            const auto now = platform_.clock->now();
            const auto history = platform_.accessibility->focus_history(now, now);
            if (!history || history->empty()) return false;
            const auto& f = history->back();
            return f.bounds && f.bounds->contains(x, y);
          },
          20000ms);
    };
    testing::RecordingRun run(p);
    ASSERT_TRUE(xdotool("mousemove " + plain + " click 1"));
    ASSERT_TRUE(focused_at(plain)) << "the plain entry never held the focus";
    ASSERT_TRUE(xdotool("type --delay 80 alice"));
    ASSERT_TRUE(xdotool("mousemove " + password + " click 1"));
    ASSERT_TRUE(focused_at(password)) << "the password entry never held the focus";
    ASSERT_TRUE(xdotool("type --delay 80 " + secret));
    ASSERT_TRUE(xdotool("mousemove " + show + " click 1"));
    ASSERT_TRUE(eventually([&] { return ask(dialog, "text password") == secret; }, 20000ms));
    ASSERT_TRUE(xdotool("mousemove " + plain + " click 1"));
    ASSERT_TRUE(run.wait_for(
        [](const auto& steps) {
          int clicks = 0;
          for (const auto& s : steps) clicks += s.action_type == "click";
          return clicks >= 4;
        },
        60s));
    run.stop();
    std::vector<std::string> typed;
    for (const auto& s : run.steps()) {
      for (const std::string* text : {&s.title, &s.description, &s.tip, &s.uia_anchor, &s.param_name})
        EXPECT_EQ(text->find("secret"), std::string::npos) << s.action_type << ": " << *text;
      if (s.action_type == "type") typed.push_back(s.description);
    }
    EXPECT_NE(std::find(typed.begin(), typed.end(), "alice"), typed.end()) << ::testing::PrintToString(typed);
  }
}

}  // namespace
}  // namespace sarvik
