// Global input on a private Xvfb server, driven by xdotool through XTEST.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <X11/Xlib.h>

#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_input.h"
#include "platform/linux/x11_keyboard.h"
#include "platform/sim/sim_platform.h"
#include "recorder/input/hooks.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "xvfb.h"

namespace sarvik {
namespace {

using namespace std::chrono_literals;
using recorder::KeyEvent;
using recorder::KeyMessage;
using recorder::KeyReleased;
using recorder::MouseEvent;

// A private server with RECORD, and one without it, each started when a test
// first needs it.
class X11Server : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    for (auto*& server : servers_) {
      delete server;
      server = nullptr;
    }
  }

  void use_server(bool with_record) {
    SARVIK_NEEDS("xvfb", "xdotool");
    testing::Xvfb*& slot = servers_[with_record ? 0 : 1];
    if (!slot) {
      slot = new testing::Xvfb();
      const std::vector<std::string> extra =
          with_record ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "RECORD"};
      if (!slot->start("1280x800x24", extra)) {
        delete slot;
        slot = nullptr;
      }
    }
    server_ = slot;
    ASSERT_TRUE(server_) << "Xvfb did not start";
  }

  void xdotool(const std::string& args) {
    const std::string command = "DISPLAY=" + server_->display() + " xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  static inline testing::Xvfb* servers_[2] = {nullptr, nullptr};
  testing::Xvfb* server_ = nullptr;
};

// Both ways of observing, on a server with RECORD: an X server without RECORD
// has no XTEST either (one switch turns both off), so xdotool cannot drive
// the raw events there.
class X11Input : public X11Server, public ::testing::WithParamInterface<platform::x11::X11InputSource> {
 protected:
  void SetUp() override {
    use_server(true);
    if (!server_) return;
    platform::Platform p = platform::linux_platform(server_->display());
    p.clock = clock_;
    p.input_hooks = std::make_shared<platform::x11::X11InputHooks>(server_->display(), p.clock, GetParam());
    observer_.emplace(std::move(p));
    auto [ks, kr] = make_channel<KeyMessage>();
    auto [ms, mr] = make_channel<MouseEvent>();
    keys_.emplace(std::move(kr));
    mice_.emplace(std::move(mr));
    observer_->start_hook_thread(std::move(ks), std::move(ms), running_);
    ASSERT_TRUE(observer_->wait_installed(60s));
  }
  void TearDown() override {
    running_->store(false);
    observer_.reset();
  }

  // "left down @10,20", "wheel 120", ... for the mouse events until quiet.
  std::vector<std::string> mouse_log() {
    std::vector<std::string> out;
    while (auto event = mice_->recv_for(500ms)) {
      if (event->button == "wheel")
        out.push_back("wheel " + std::to_string(event->wheel_delta));
      else
        out.push_back(event->button + (event->up ? " up" : " down") + " @" + std::to_string(int(event->x)) + "," +
                      std::to_string(int(event->y)));
    }
    return out;
  }
  // "KeyA shift", "released", ... for the key messages until quiet.
  std::vector<std::string> key_log() {
    std::vector<std::string> out;
    while (auto message = keys_->recv_for(500ms)) {
      if (std::holds_alternative<KeyReleased>(*message)) {
        out.push_back("released");
        continue;
      }
      const auto& key = std::get<KeyEvent>(*message);
      std::string line = key.key;
      if (key.ctrl) line += " ctrl";
      if (key.shift) line += " shift";
      if (key.alt) line += " alt";
      if (key.win) line += " win";
      out.push_back(line);
    }
    return out;
  }

  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  // Stands still, so a stamp read from any other clock shows.
  std::shared_ptr<platform::FakeClock> clock_ = std::make_shared<platform::FakeClock>();
  std::optional<recorder::InputObserver> observer_;
  std::optional<Receiver<KeyMessage>> keys_;
  std::optional<Receiver<MouseEvent>> mice_;
};

using Log = std::vector<std::string>;

// XSETTINGS bytes, least significant byte first: a colour, a string, then the
// integers given.
std::string xsettings(const std::vector<std::pair<std::string, std::int32_t>>& ints) {
  std::string out;
  auto card = [&](std::uint32_t v, int width) {
    for (int i = 0; i < width; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
  };
  auto name = [&](std::uint8_t type, const std::string& text) {
    out.push_back(char(type));
    out.push_back(0);
    card(std::uint32_t(text.size()), 2);
    out += text;
    out.append((4 - text.size() % 4) % 4, '\0');
    card(0, 4);
  };
  out += std::string("\0\0\0\0", 4);
  card(0, 4);
  card(std::uint32_t(ints.size() + 2), 4);
  name(2, "Gtk/Colour");
  card(0, 4);
  card(0, 4);
  name(1, "Net/ThemeName");
  card(5, 4);
  out += std::string("Adwa\0\0\0\0", 8);
  for (const auto& [key, value] : ints) {
    name(0, key);
    card(std::uint32_t(value), 4);
  }
  return out;
}

TEST(XSettingsInt, FindsTheIntegerPastOtherTypes) {
  const std::string bytes = xsettings({{"Net/CursorBlink", 1}, {"Net/DoubleClickTime", 250}});
  EXPECT_EQ(platform::x11::xsettings_int(bytes, "Net/DoubleClickTime"), 250);
  EXPECT_EQ(platform::x11::xsettings_int(bytes, "Net/CursorBlink"), 1);
  EXPECT_EQ(platform::x11::xsettings_int(bytes, "Net/ThemeName"), std::nullopt);  // a string
  EXPECT_EQ(platform::x11::xsettings_int(bytes, "Net/Missing"), std::nullopt);
  for (std::size_t cut : {std::size_t(0), std::size_t(11), bytes.size() - 1})
    EXPECT_EQ(platform::x11::xsettings_int(bytes.substr(0, cut), "Net/DoubleClickTime"), std::nullopt) << cut;
}

TEST_P(X11Input, ButtonsDragAndWheels) {
  xdotool("mousemove 10 20 click 1 click 2 click 3");
  EXPECT_EQ(mouse_log(), (Log{"left down @10,20", "left up @10,20", "middle down @10,20", "middle up @10,20",
                              "right down @10,20", "right up @10,20"}));
  // Pauses between the steps: without RECORD the position is asked for when
  // the press is handled, and the pointer must not have moved on by then.
  xdotool("mousemove 100 100 sleep 0.2 mousedown 1 sleep 0.2 mousemove 200 150 sleep 0.2 mouseup 1");
  EXPECT_EQ(mouse_log(), (Log{"left down @100,100", "left up @200,150"}));
  xdotool("click 4 click 5 click 6 click 7 click 8 click 9");
  EXPECT_EQ(mouse_log(), (Log{"wheel 120", "wheel -120", "wheel 120", "wheel -120"}));
}

// The time rules compare event stamps with each other and with frame stamps,
// so every one must come from the platform's clock.
TEST_P(X11Input, EventsAreStampedByThePlatformClock) {
  clock_->advance(std::chrono::hours(5));
  xdotool("mousemove 10 20 click 1 key a");
  const auto mouse = mice_->recv_for(2s);
  ASSERT_TRUE(mouse);
  EXPECT_EQ(mouse->time, clock_->now());
  const auto key = keys_->recv_for(2s);
  ASSERT_TRUE(key && std::holds_alternative<KeyEvent>(*key));
  EXPECT_EQ(std::get<KeyEvent>(*key).time, clock_->now());
}

TEST_P(X11Input, KeysCarryTheModifiersHeld) {
  xdotool("key shift+a");
  EXPECT_EQ(key_log(), (Log{"KeyA shift", "released"}));
  xdotool("keydown alt key Tab key Tab keyup alt");
  EXPECT_EQ(key_log(), (Log{"KeyTab alt", "released", "KeyTab alt", "released"}));
  xdotool("type abc");
  EXPECT_EQ(key_log(), (Log{"KeyA", "released", "KeyB", "released", "KeyC", "released"}));
  xdotool("key KP_7 7 Menu");
  // xdotool turns Num Lock on to reach KP_7; Num Lock is a key like any other.
  EXPECT_EQ(key_log(), (Log{"NumLock", "Num7", "released", "released", "Key7", "released", "Unknown(93)", "released"}));
}

TEST_F(X11Server, KeyboardStateAndText) {
  use_server(true);
  if (!server_) return;
  platform::x11::X11Keyboard keyboard(server_->display());
  EXPECT_EQ(keyboard.key_text(0x41, 0, {}), "a");
  EXPECT_EQ(keyboard.key_text(0x41, 0, {.shift = true}), "A");
  EXPECT_EQ(keyboard.key_text(0x41, 0, {.caps_lock = true}), "A");
  EXPECT_EQ(keyboard.key_text(0x31, 0, {.shift = true, .caps_lock = true}), "!");
  EXPECT_EQ(keyboard.key_text(0x70, 0, {}), std::nullopt);
  EXPECT_FALSE(keyboard.key_down_now(0x10));
  xdotool("keydown Shift_L");
  EXPECT_TRUE(keyboard.key_down_now(0x10));
  EXPECT_TRUE(keyboard.key_down_now(0xA0));
  EXPECT_FALSE(keyboard.key_down_now(0xA1));
  xdotool("keyup Shift_L");
  EXPECT_FALSE(keyboard.key_down_now(0xA0));
  EXPECT_FALSE(keyboard.caps_lock_on());
  xdotool("key Caps_Lock");
  EXPECT_TRUE(keyboard.caps_lock_on());
  xdotool("key Caps_Lock");
  EXPECT_EQ(keyboard.double_click_time_ms(), 500u);  // no settings manager
  {
    // Stand in for a settings manager: own the selection, publish the property.
    std::unique_ptr<Display, int (*)(Display*)> manager(XOpenDisplay(server_->display().c_str()), XCloseDisplay);
    ASSERT_TRUE(manager);
    const Window window = XCreateSimpleWindow(manager.get(), DefaultRootWindow(manager.get()), 0, 0, 1, 1, 0, 0, 0);
    const Atom settings = XInternAtom(manager.get(), "_XSETTINGS_SETTINGS", False);
    const std::string bytes = xsettings({{"Net/DoubleClickTime", 320}});
    XChangeProperty(manager.get(), window, settings, settings, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    XSetSelectionOwner(manager.get(), XInternAtom(manager.get(), "_XSETTINGS_S0", False), window, CurrentTime);
    XSync(manager.get(), False);
    EXPECT_EQ(keyboard.double_click_time_ms(), 320u);
  }
  // A layout switched while running is used at once; the position keeps its name.
  const std::string setxkbmap = "setxkbmap -display " + server_->display() + " ";
  if (testing::find_program("setxkbmap") && std::system((setxkbmap + "de").c_str()) == 0) {
    EXPECT_EQ(keyboard.key_text(0x59, 0, {}), "z");
    // The dead acute of the German layout types nothing, then joins the letter.
    EXPECT_EQ(keyboard.key_text(0xBB, 0, {}), "");
    EXPECT_EQ(keyboard.key_text(0x45, 0, {}), "\u00e9");
    EXPECT_EQ(std::system((setxkbmap + "us").c_str()), 0);
    EXPECT_EQ(keyboard.key_text(0x59, 0, {}), "y");
  }
}

TEST_P(X11Input, ThreadStopsOnceItsFlagClears) {
  running_->store(false);
  const auto start = std::chrono::steady_clock::now();
  observer_.reset();  // joins the hook thread
  // Generous: only a thread that never looks at its flag fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

INSTANTIATE_TEST_SUITE_P(RecordOrRawEvents, X11Input,
                         ::testing::Values(platform::x11::X11InputSource::record_if_present,
                                           platform::x11::X11InputSource::raw_events),
                         [](const auto& info) {
                           return info.param == platform::x11::X11InputSource::raw_events ? "RawEvents" : "Record";
                         });

// Under Wayland the X display is Xwayland's, blind to native windows: the
// hooks refuse to start, even on a display they could observe, rather than
// record nothing.
TEST_F(X11Server, AWaylandSessionIsRefusedWithItsText) {
  use_server(true);
  if (!server_) return;
  for (auto [name, value] : {std::pair{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}}) {
    testing::ScopedEnv env(name, value);
    platform::x11::X11InputHooks hooks(server_->display(), std::make_shared<platform::FakeClock>());
    std::atomic<bool> running{true};
    bool installed = false;
    auto result = hooks.run(
        running,
        [&] {
          installed = true;
          running = false;
        },
        [](const platform::RawMouseEvent&) {}, [](const platform::RawKeyEvent&) {});
    EXPECT_FALSE(installed) << name;
    ASSERT_FALSE(result.ok()) << name;
    EXPECT_NE(result.error().find("Wayland"), std::string::npos) << result.error();
  }
}

TEST_F(X11Server, WithoutRecordTheHooksInstallOnRawEvents) {
  use_server(false);
  if (!server_) return;
  {
    std::unique_ptr<Display, int (*)(Display*)> probe(XOpenDisplay(server_->display().c_str()), XCloseDisplay);
    ASSERT_TRUE(probe);
    int opcode = 0, event = 0, error = 0;
    ASSERT_FALSE(XQueryExtension(probe.get(), "RECORD", &opcode, &event, &error));
  }
  platform::x11::X11InputHooks hooks(server_->display(), std::make_shared<platform::FakeClock>());
  std::atomic<bool> running{true}, installed{false};
  std::optional<Result<void>> outcome;
  std::thread thread([&] {
    outcome = hooks.run(
        running, [&] { installed = true; }, [](const platform::RawMouseEvent&) {}, [](const platform::RawKeyEvent&) {});
  });
  for (int i = 0; i < 200 && !installed; ++i) std::this_thread::sleep_for(10ms);
  running = false;
  thread.join();
  EXPECT_TRUE(installed);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(outcome->ok()) << outcome->error();
}

}  // namespace
}  // namespace sarvik
