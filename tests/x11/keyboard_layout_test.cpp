// Keys on the layouts users have: the recorder names a key after what the
// active XKB layout puts on it, AltGr types the third level instead of
// holding Alt, and the keypad follows Num Lock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "fake_window_manager.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/x11_input.h"
#include "recording_run.h"
#include "support/debug_log.h"
#include "support/needs.h"
#include "x11/editor_screen.h"

namespace sarvik {
namespace {

using namespace std::chrono_literals;
using recorder::RecordedStep;

// evdev keycodes as X numbers them.
constexpr unsigned kRightAlt = 108;

class KeyboardLayouts : public testing::EditorScreen {
 protected:
  void SetUp() override {
    testing::EditorScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SARVIK_NEEDS("x11-xkb-utils");
  }

  // Only ever this test's own server.
  void layout(const std::string& name) {
    const std::string command = "setxkbmap -display " + server_.display() + " " + name;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  platform::Platform platform(platform::x11::X11InputSource source = platform::x11::X11InputSource::record_if_present) {
    platform::Platform p = platform::linux_platform(server_.display());
    const platform::Platform none = platform::null_platform();
    p.ocr = none.ocr;
    p.accessibility = none.accessibility;
    p.input_hooks = std::make_shared<platform::x11::X11InputHooks>(server_.display(), p.clock, source);
    return p;
  }

  static std::vector<std::string> texts(const std::vector<RecordedStep>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) out.push_back(s.action_type == "type" ? "type " + s.description : s.title);
    return out;
  }

  testing::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  testing::DebugLogCapture log_;
};

// Servers without RECORD give the keys as XInput2 raw events, which carry
// no modifiers: the keys held are followed from the events themselves.
class KeyboardLayoutsBySource : public KeyboardLayouts,
                                public ::testing::WithParamInterface<platform::x11::X11InputSource> {};

struct LayoutCase {
  const char* layout;
  // xdotool names keysyms; it finds the keycode the layout puts each on.
  const char* undo_keys;
  const char* redo_keys;
  const char* select_all_keys;
  unsigned level3_keycode;  // pressed with AltGr
  unsigned euro_keycode;    // likewise
  const char* level3_text;
};

TEST_P(KeyboardLayoutsBySource, ShortcutsAndAltGrFollowTheActiveLayout) {
  const LayoutCase cases[] = {
      // QWERTZ: Z and Y trade places; AltGr+Q is @, AltGr+E is the euro.
      {"de", "ctrl+z", "ctrl+y", "ctrl+a", 24, 26, "@\u20ac"},
      // AZERTY: A sits where QWERTY has Q; AltGr+à is @, AltGr+E the euro.
      {"fr", "ctrl+z", "ctrl+y", "ctrl+a", 19, 26, "@\u20ac"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    layout(c.layout);
    testing::RecordingRun run(platform(GetParam()));
    std::size_t expected = 0;
    auto settled = [&](std::size_t n) {
      return run.wait_for([n](const std::vector<RecordedStep>& s) { return s.size() >= n; }, 20s);
    };
    for (const char* keys : {c.undo_keys, c.redo_keys, c.select_all_keys}) {
      xdotool(std::string("key ") + keys);
      ASSERT_TRUE(settled(++expected)) << keys;
    }
    ASSERT_TRUE(testing::fake_keycodes(server_.display(), {{kRightAlt, true},
                                                           {c.level3_keycode, true},
                                                           {c.level3_keycode, false},
                                                           {c.euro_keycode, true},
                                                           {c.euro_keycode, false},
                                                           {kRightAlt, false}}));
    // The idle flush comes 1.5 s after the last key.
    ASSERT_TRUE(settled(++expected));
    run.stop();
    EXPECT_EQ(texts(run.steps()), (std::vector<std::string>{"Ctrl+Z 撤销", "Ctrl+Y 重做", "Ctrl+A 全选",
                                                            std::string("type ") + c.level3_text}));
    const auto lines = log_.take();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("forcing alt=false") != std::string::npos; }));
  }
}

// What the user typed on the layout's own keys, dead keys and the Compose
// key included: the typed text holds what the application shows, each
// composed character once and no accent of its own.
TEST_F(KeyboardLayouts, TypedTextIsWhatTheLayoutTypes) {
  struct Case {
    const char* layout;
    const char* keys;  // keysyms; xdotool finds their keycodes in the layout
    const char* typed;
  };
  const Case cases[] = {
      {"de", "adiaeresis odiaeresis udiaeresis ssharp y z", "äöüßyz"},
      {"de", "dead_circumflex e dead_acute a dead_circumflex space", "êá^"},
      {"us -variant intl", "dead_acute e dead_grave a", "éà"},
      {"fr", "dead_circumflex o 1 2", "ô12"},
      {"ru", "Cyrillic_pe Cyrillic_er Cyrillic_i", "при"},
      // Right Alt as the Compose key: o c is the copyright sign, e = the euro.
      {"us -option compose:ralt", "Multi_key o c Multi_key e equal", "©€"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.keys);
    layout(c.layout);
    testing::RecordingRun run(platform());
    xdotool(std::string("key ") + c.keys);
    // The idle flush comes 1.5 s after the last key.
    ASSERT_TRUE(run.wait_for([](const std::vector<RecordedStep>& s) { return !s.empty(); }, 20s));
    run.stop();
    EXPECT_EQ(texts(run.steps()), (std::vector<std::string>{std::string("type ") + c.typed}));
  }
}

// The toolkit's own composing is the reference: what the recorder keeps of
// the keys is what a GTK entry shows after them, for whole sequences,
// sequences that match nothing, and Backspace inside a sequence.
TEST_F(KeyboardLayouts, TypedTextMatchesWhatAGtkEntryShows) {
  testing::ScopedEnv display("DISPLAY", server_.display()), no_bridge("NO_AT_BRIDGE", "1"),
      settings("GSETTINGS_BACKEND", "memory"), module("GTK_IM_MODULE", "gtk-im-context-simple"),
      home("HOME", dir_.path().string()), config("XDG_CONFIG_HOME", (dir_.path() / "config").string()),
      cache("XDG_CACHE_HOME", (dir_.path() / "cache").string());
  testing::Child window;
  ASSERT_TRUE(window.start({SARVIK_A11Y_GTK_CLIENT}));
  ASSERT_EQ(window.read_line(30000), "ready");
  auto ask = [&](const std::string& line) { return window.write_line(line) ? window.read_line(10000) : std::nullopt; };
  struct Case {
    const char* layout;
    const char* keys;
    // The steps other than typing; the typing steps together hold the text.
    std::vector<std::string> key_steps = {};
    std::size_t steps = 1;
  };
  const Case cases[] = {
      {"de", "a dead_circumflex e dead_acute o"},
      {"de", "a dead_circumflex x"},
      {"de", "a dead_acute dead_circumflex x"},
      {"us -option compose:ralt", "a Multi_key o x"},
      {"de", "a dead_circumflex dead_circumflex"},
      {"de", "a b dead_acute BackSpace c"},
      {"us -option compose:ralt", "a Multi_key o c Multi_key minus minus period"},
      {"us -option compose:ralt", "a b Multi_key o BackSpace c"},
      // A key of its own step ends the sequence as a key of no sequence.
      {"de", "a dead_circumflex Return e", {"Enter 确认"}, 3},
      {"de", "a dead_circumflex ctrl+z e", {"Ctrl+Z 撤销"}, 3},
      {"us -option compose:ralt", "a Multi_key o Tab c", {"Tab 切换焦点"}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + ": " + c.keys);
    layout(c.layout);
    ASSERT_EQ(ask("clear plain"), "ok");
    testing::RecordingRun run(platform());
    xdotool(std::string("key ") + c.keys);
    ASSERT_TRUE(run.wait_for([&](const std::vector<RecordedStep>& s) { return s.size() >= c.steps; }, 20s));
    run.stop();
    const auto shown = ask("text plain");
    ASSERT_TRUE(shown);
    std::string typed;
    std::vector<std::string> key_steps;
    for (const auto& step : run.steps())
      if (step.action_type == "type")
        typed += step.description;
      else
        key_steps.push_back(step.title);
    EXPECT_EQ(typed, *shown);
    EXPECT_EQ(key_steps, c.key_steps);
  }
}

// A key types what the layout group and Caps Lock made of it when it went
// down, however far behind the recorder is when it gets to the key: typing
// on while switching groups or locking capitals is the usual pace.
TEST_F(KeyboardLayouts, TextFollowsTheGroupAndCapsLockOfEachKey) {
  constexpr unsigned kAltL = 64, kShiftL = 50, kControlL = 37, kCapsLock = 66;
  using Keys = std::vector<std::pair<unsigned, bool>>;
  auto tap = [](std::initializer_list<unsigned> keycodes) {
    Keys keys;
    for (unsigned k : keycodes) keys.insert(keys.end(), {{k, true}, {k, false}});
    return keys;
  };
  const Keys next_group = {{kAltL, true}, {kShiftL, true}, {kShiftL, false}, {kAltL, false}};
  const Keys ctrl_z = {{kControlL, true}, {52, true}, {52, false}, {kControlL, false}};
  const Keys shift_d = {{kShiftL, true}, {40, true}, {40, false}, {kShiftL, false}};
  struct Case {
    const char* layout;
    std::vector<Keys> keys;  // sent in one burst
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      // g h b d t n in the Russian group; Ctrl+Z there is still undo.
      {"us,ru -option grp:alt_shift_toggle",
       {next_group, tap({42, 43, 56, 40, 28, 57}), ctrl_z, next_group, tap({32, 45})},
       {"type \u043f\u0440\u0438\u0432\u0435\u0442", "Ctrl+Z 撤销", "type ok"}},
      // Shift with Caps Lock on types the small letter.
      {"us", {tap({38, 56, kCapsLock, 54}), shift_d, tap({kCapsLock, 26})}, {"type abCde"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    layout(c.layout);
    testing::RecordingRun run(platform());
    Keys burst;
    for (const auto& k : c.keys) burst.insert(burst.end(), k.begin(), k.end());
    ASSERT_TRUE(testing::fake_keycodes(server_.display(), burst));
    ASSERT_TRUE(run.wait_for([&](const std::vector<RecordedStep>& s) { return s.size() >= c.steps.size(); }, 20s));
    run.stop();
    EXPECT_EQ(texts(run.steps()), c.steps);
  }
}

// The keypad is two keyboards: with Num Lock off its keys move the caret and
// are named so; with it on they type digits and the decimal point.
TEST_F(KeyboardLayouts, TheKeypadFollowsNumLock) {
  constexpr unsigned kNumLock = 77, kKp1 = 87, kKp2 = 88, kKp3 = 89, kKp8 = 80, kKpDecimal = 91;
  testing::RecordingRun run(platform());
  auto press = [&](std::vector<unsigned> keycodes) {
    std::vector<std::pair<unsigned, bool>> keys;
    for (unsigned k : keycodes) keys.insert(keys.end(), {{k, true}, {k, false}});
    ASSERT_TRUE(testing::fake_keycodes(server_.display(), keys));
  };
  auto settled = [&](std::size_t n) {
    return run.wait_for([n](const std::vector<RecordedStep>& s) { return s.size() >= n; }, 20s);
  };
  press({kKp1});
  ASSERT_TRUE(settled(1));
  press({kKp8});
  ASSERT_TRUE(settled(2));
  press({kNumLock, kKp1, kKp2, kKpDecimal, kKp3});
  ASSERT_TRUE(settled(3));
  press({kNumLock});
  run.stop();
  EXPECT_EQ(texts(run.steps()), (std::vector<std::string>{"End 行尾", "↑ 上移", "type 12.3"}));
}

INSTANTIATE_TEST_SUITE_P(RecordOrRawEvents, KeyboardLayoutsBySource,
                         ::testing::Values(platform::x11::X11InputSource::record_if_present,
                                           platform::x11::X11InputSource::raw_events),
                         [](const auto& info) {
                           return info.param == platform::x11::X11InputSource::raw_events ? "RawEvents" : "Record";
                         });

}  // namespace
}  // namespace sarvik
