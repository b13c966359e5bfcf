// The recording shortcuts against a private Xvfb server, pressed with
// xdotool. Skipped where Xvfb or xdotool is missing.

#include "app/window/global_shortcuts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <set>

#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/needs.h"
#include "x11/xvfb.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace sarvik::window {
namespace {

using testing::Xvfb;

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("xvfb", "xdotool");
    auto xdotool = testing::find_program("xdotool");
    ASSERT_TRUE(xdotool);
    xdotool_ = *xdotool;
    ASSERT_TRUE(xvfb_.start());
    ::setenv("DISPLAY", xvfb_.display().c_str(), 1);
  }

  void press(const std::string& keys) {
    testing::Child run;
    ASSERT_TRUE(run.start({xdotool_, "key", keys}));
    ::waitpid(run.pid(), nullptr, 0);
  }

  GlobalShortcuts::Emit recorder() {
    return [this](const std::string& event) {
      std::lock_guard<std::mutex> held(mutex_);
      events_.push_back(event);
    };
  }

  // The events after a short settling time, which lets late ones arrive.
  std::vector<std::string> events() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> held(mutex_);
    auto out = events_;
    events_.clear();
    return out;
  }

  Xvfb xvfb_;
  std::string xdotool_;
  std::mutex mutex_;
  std::vector<std::string> events_;
};

// The descriptors of this process that a program it starts would inherit.
std::set<int> inherited_descriptors() {
  std::set<int> out;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const int fd = std::stoi(it->path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (fd > 2 && flags >= 0 && !(flags & FD_CLOEXEC)) out.insert(fd);
  }
  return out;
}

TEST_F(Shortcuts, NoDescriptorOfTheirsReachesAProgramStartedMeanwhile) {
  const std::set<int> before = inherited_descriptors();
  std::ostringstream errors;
  auto shortcuts = GlobalShortcuts::register_all(recorder(), errors);
  ASSERT_TRUE(shortcuts);
  EXPECT_EQ(inherited_descriptors(), before);
}

TEST_F(Shortcuts, ExactlyOnePressGivesOneEvent) {
  std::ostringstream errors;
  auto shortcuts = GlobalShortcuts::register_all(recorder(), errors);
  ASSERT_TRUE(shortcuts);
  EXPECT_EQ(errors.str(), "");

  struct Case {
    const char* keys;
    std::vector<std::string> events;
  } cases[] = {
      {"alt+shift+s", {"shortcut-record"}},
      {"alt+shift+p", {"shortcut-pause"}},
      {"alt+shift+e", {"shortcut-stop"}},
      {"ctrl+alt+shift+s", {}},
      {"alt+s", {}},
      {"shift+e", {}},
  };
  for (const auto& k : cases) {
    press(k.keys);
    EXPECT_EQ(events(), k.events) << k.keys;
  }
}

// The keyboard repeats a held key; the shortcut acts once per press, and the
// next press after the release acts again.
TEST_F(Shortcuts, AHeldShortcutActsOnce) {
  std::ostringstream errors;
  auto shortcuts = GlobalShortcuts::register_all(recorder(), errors);
  ASSERT_TRUE(shortcuts);
  testing::Child hold;
  ASSERT_TRUE(hold.start({xdotool_, "keydown", "alt+shift+p", "sleep", "2", "keyup", "p", "keyup", "alt+shift"}));
  ::waitpid(hold.pid(), nullptr, 0);
  EXPECT_EQ(events(), (std::vector<std::string>{"shortcut-pause"}));
  press("alt+shift+p");
  EXPECT_EQ(events(), (std::vector<std::string>{"shortcut-pause"}));
}

TEST_F(Shortcuts, AKeyHeldElsewhereFailsAloneAndTheOthersWork) {
  Display* other = XOpenDisplay(xvfb_.display().c_str());
  ASSERT_TRUE(other);
  XGrabKey(other, XKeysymToKeycode(other, XK_p), Mod1Mask | ShiftMask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  std::ostringstream errors;
  auto shortcuts = GlobalShortcuts::register_all(recorder(), errors);
  ASSERT_TRUE(shortcuts);
  EXPECT_EQ(errors.str(), "Failed to register Alt+Shift+P: the shortcut is already taken by another application\n");
  press("alt+shift+s");
  press("alt+shift+p");
  press("alt+shift+e");
  EXPECT_EQ(events(), (std::vector<std::string>{"shortcut-record", "shortcut-stop"}));
  XCloseDisplay(other);
}

TEST(ShortcutsWithoutDisplay, EveryRegistrationFailsWithItsLine) {
  ::setenv("DISPLAY", ":99999", 1);
  std::ostringstream errors;
  auto shortcuts = GlobalShortcuts::register_all([](const std::string&) {}, errors);
  EXPECT_FALSE(shortcuts);
  EXPECT_EQ(errors.str(),
            "Failed to register Alt+Shift+S: no X display\n"
            "Failed to register Alt+Shift+P: no X display\n"
            "Failed to register Alt+Shift+E: no X display\n");
}

}  // namespace
}  // namespace sarvik::window
