#include "recorder/rules/key_handling.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "platform/sim/sim_platform.h"
#include "recorder/focus_fake.h"
#include "recorder/image_helpers.h"
#include "support/fixed_ime.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

using platform::FocusedText;
using platform::SimPlatform;
using platform::SimWindow;
using namespace std::chrono_literals;

constexpr std::uint32_t kAppPid = 100;
constexpr std::uint32_t kOwnPid = 1;

// Keys the test holds down are down for the event thread (the test's) only:
// workers see them up, so a held Alt doesn't keep the Alt+Tab worker waiting
// and moving the shared fake clock.
class HeldKeys : public platform::Keyboard {
 public:
  explicit HeldKeys(std::shared_ptr<platform::Keyboard> inner) : inner_(std::move(inner)) {}
  bool key_down_now(std::uint32_t vk) override { return std::this_thread::get_id() == owner_ && held.count(vk) != 0; }
  bool caps_lock_on() override { return inner_->caps_lock_on(); }
  std::optional<std::string> key_text(std::uint32_t vk, std::uint32_t scan_code,
                                      const platform::KeyModifiers& modifiers) override {
    return inner_->key_text(vk, scan_code, modifiers);
  }
  std::uint32_t double_click_time_ms() override { return 500; }

  std::set<std::uint32_t> held;

 private:
  std::shared_ptr<platform::Keyboard> inner_;
  std::thread::id owner_ = std::this_thread::get_id();
};

class FakeIme : public platform::ImeWatch {
 public:
  bool composing() override { return composing_now; }
  std::optional<std::string> committed_text() override { return std::nullopt; }
  bool composing_now = false;
};

struct Flush {
  std::string text;
  bool allow_merge;
};

struct Keys {
  bool ctrl = false, shift = false, alt = false, win = false;
};

class KeyHandling : public ::testing::Test {
 protected:
  KeyHandling() {
    sim.set_process(kAppPid, "/usr/bin/editor");
    sim.set_process(300, "/usr/bin/other");
    sim.set_own_pid(kOwnPid);
    sim.add_window(SimWindow{.id = 1, .pid = kAppPid, .title = std::string("Notepad")});
    sim.set_foreground(1);
    for (std::uint32_t vk = 0x41; vk <= 0x5A; ++vk) {
      const std::string lower(1, char('a' + (vk - 0x41)));
      sim.set_key_text(vk, {lower, std::string(1, char('A' + (vk - 0x41))), false, true});
    }
    sim.set_monitors({platform::Monitor{0, 0, 800, 600, true}});
    platform = sim.platform();
    platform.keyboard = keyboard;
    platform.ime = std::make_shared<sarvik::testing::FixedIme>(ime);
    platform.accessibility = a11y;
  }
  ~KeyHandling() override { tracker->wait_for_idle(10s); }

  EventProcessor& processor(bool record_self = false, std::optional<std::string> target = std::nullopt) {
    if (!processor_) {
      StepBuilders b;
      b.flush_key = [this](std::optional<std::string>, CapturedSteps&, TypingDecision decision,
                           std::optional<std::string>, const FrameRing&, platform::MonoTime, bool allow_merge) {
        flushes.push_back({std::move(decision.text), allow_merge});
      };
      b.capture_key_before = [this](const std::string& buffer, std::optional<std::string>& path) {
        if (buffer.empty()) path = "before-" + std::to_string(++befores);
      };
      EventContext context{platform,          testing::run_shared(), steps,   record_self,
                           std::move(target), std::move(b),          tracker, quiet_services()};
      processor_ = std::make_unique<EventProcessor>(std::move(context));
      // A frame in the ring, so steps are built without a capture.
      processor_->add_frame(TimedFrame{ScreenFrame{SimPlatform::solid(800, 600, 0xFF808080), 0, 0}, now()});
    }
    return *processor_;
  }

  // The services answer nothing at once, so no worker waits on the fake clock.
  static WorkerServices quiet_services() {
    WorkerServices s;
    s.read_clipboard_text = [] { return std::optional<std::string>(); };
    s.selected_text = [] { return std::optional<std::string>(); };
    s.selection_rect_verified = [](std::optional<std::string_view>) { return std::optional<PixelRect>(); };
    s.wait_selection_rect = [](std::uint32_t, std::uint64_t, std::string_view) { return std::optional<PixelRect>(); };
    s.focused_rect_in_frame = [](std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
      return std::optional<PixelRect>();
    };
    s.sel_highlight = [](const platform::Image&) { return std::optional<PixelRect>(); };
    s.find_recent_selection = [](std::string_view, std::uint64_t) { return std::optional<PixelRect>(); };
    s.locate = [](const std::filesystem::path&, std::string_view) { return std::optional<PixelRect>(); };
    return s;
  }

  platform::MonoTime now() { return sim.clock().now(); }

  // Presses `key` with the hook's flags `flags`; the keys in `held` are down
  // now (by default those of the flags). Returns the standard-error lines.
  std::string press(const std::string& key, Keys flags = {}, std::optional<Keys> held = std::nullopt,
                    std::uint32_t pid = kAppPid, PassFlow* flow = nullptr,
                    std::optional<Keys> reported = std::nullopt) {
    const Keys down = held.value_or(flags);
    keyboard->held.clear();
    if (down.ctrl) keyboard->held.insert(kVkControl);
    if (down.shift) keyboard->held.insert(kVkShift);
    if (down.alt) keyboard->held.insert(kVkMenu);
    if (down.win) keyboard->held.insert(kVkRWin);
    KeyEvent e;
    e.key = key;
    e.vk = key.size() == 4 && key.starts_with("Key") ? std::uint32_t(key[3]) : 0;
    e.time = now();
    e.fg_pid = pid;
    e.ctrl = flags.ctrl, e.shift = flags.shift, e.alt = flags.alt, e.win = flags.win;
    if (reported) e.held = platform::KeyModifiers{reported->shift, reported->ctrl, reported->alt, reported->win};
    EventProcessor& p = processor();
    ::testing::internal::CaptureStderr();
    const PassFlow result = handle_key_message(p, e);
    std::string err = ::testing::internal::GetCapturedStderr();
    if (flow) *flow = result;
    EXPECT_TRUE(tracker->wait_for_idle(10s));
    return err;
  }

  std::vector<RecordedStep> snapshot() {
    auto guard = steps->lock();
    return **guard;
  }

  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  SimPlatform sim;
  platform::Platform platform;
  std::shared_ptr<HeldKeys> keyboard = std::make_shared<HeldKeys>(sim.platform().keyboard);
  std::shared_ptr<FakeIme> ime = std::make_shared<FakeIme>();
  std::shared_ptr<testing::FocusFake> a11y = std::make_shared<testing::FocusFake>();
  std::shared_ptr<CapturedSteps> steps = std::make_shared<CapturedSteps>();
  std::shared_ptr<WorkerTracker> tracker = std::make_shared<WorkerTracker>();
  std::vector<Flush> flushes;
  int befores = 0;
  std::unique_ptr<EventProcessor> processor_;
};

TEST_F(KeyHandling, KeysBecomeTheirSteps) {
  struct Case {
    const char* key;
    Keys flags;
    const char* action;  // null: no step
    const char* title;
    const char* combo;
    const char* log;
  };
  const Case cases[] = {
      {"KeyD", {.ctrl = true, .win = true}, "hotkey", "Win+Ctrl+D 新建虚拟桌面", "Ctrl+Win+D", ""},
      {"KeyS", {.ctrl = true, .shift = true, .win = true}, "hotkey", "Win+Shift+S 区域截图", "Ctrl+Win+Shift+S", ""},
      {"KeyD", {.alt = true, .win = true}, "hotkey", "Win+D 显示桌面", "Alt+Win+D", ""},
      {"Delete",
       {.ctrl = true, .shift = true, .alt = true},
       "hotkey",
       "Ctrl+Alt+Del 打开安全选项",
       "Ctrl+Alt+Shift+Delete",
       ""},
      {"F10", {.alt = true}, "hotkey", "F10 菜单栏", "Alt+F10", ""},
      {"KeyC", {.ctrl = true, .alt = true}, "copy", "Ctrl+C 复制", "Ctrl+Alt+C", ""},
      {"KeyS", {.ctrl = true, .shift = true}, "hotkey", "Ctrl+S 保存", "Ctrl+Shift+S", ""},
      {"Key5", {.alt = true}, "hotkey", "快捷键 Alt+5", "Alt+5", ""},
      {"KeyS",
       {.shift = true, .alt = true},
       nullptr,
       "",
       "",
       "[BG] control-hotkey filter: skipping Sarvik own hotkey Alt+Shift+S (KeyS)"},
      {"KeyP",
       {.ctrl = true, .shift = true, .alt = true},
       nullptr,
       "",
       "",
       "skipping Sarvik own hotkey Ctrl+Alt+Shift+P"},
      {"KeyE",
       {.shift = true, .alt = true, .win = true},
       nullptr,
       "",
       "",
       "skipping Sarvik own hotkey Alt+Win+Shift+E"},
      {"F5", {}, "hotkey", "F5 刷新", "F5", "[BG] function-key step: F5 刷新"},
      {"PrintScreen",
       {},
       "hotkey",
       "PrintScreen 截图保存",
       "PrintScreen",
       "[BG] function-key step: PrintScreen 截图保存"},
      {"Home", {.shift = true}, "hotkey", "Home 行首", "Home", "[BG] function-key step: Home 行首"},
      {"Escape", {}, "hotkey", "Esc 取消", "Esc", ""},
      {"Return", {}, "hotkey", "Enter 确认", "Enter", ""},
  };
  for (const auto& c : cases) {
    sim.clock().advance(1s);  // never a duplicate of the step before
    const std::size_t before = snapshot().size();
    PassFlow flow = PassFlow::go_on;
    const std::string log = press(c.key, c.flags, std::nullopt, kAppPid, &flow);
    EXPECT_EQ(flow, PassFlow::end_pass) << c.key;
    const auto after = snapshot();
    if (!c.action) {
      EXPECT_EQ(after.size(), before) << c.log;
    } else {
      ASSERT_EQ(after.size(), before + 1) << c.title;
      EXPECT_EQ(after.back().action_type, c.action);
      EXPECT_EQ(after.back().title, c.title);
      EXPECT_EQ(after.back().hotkey_combo, c.combo);
    }
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
  }
  EXPECT_TRUE(processor().state().typed_buffer.empty());
}

TEST_F(KeyHandling, StuckModifierFlagsAreCorrected) {
  // The hook still thinks Ctrl is down: the letter is typed, not copied.
  std::string log = press("KeyC", {.ctrl = true}, Keys{});
  EXPECT_NE(log.find("[BG] modifier calibration: forcing ctrl=false (was stuck)"), std::string::npos);
  EXPECT_TRUE(snapshot().empty());
  EXPECT_EQ(processor().state().typed_buffer, "c");

  log = press("KeyV", {.alt = true, .win = true}, Keys{.win = true});
  EXPECT_NE(log.find("forcing alt=false"), std::string::npos);
  ASSERT_EQ(snapshot().size(), 1u);
  EXPECT_EQ(snapshot()[0].title, "Win+V 打开剪贴板历史");
  EXPECT_EQ(snapshot()[0].hotkey_combo, "Win+V");
}

// What the system reported with the key decides, not the keyboard's state
// when the event thread gets to it: a quick chord is let go by then.
TEST_F(KeyHandling, ModifiersReportedWithTheKeyOutweighTheLateKeyboardState) {
  std::string log = press("KeyC", {.ctrl = true}, Keys{}, kAppPid, nullptr, Keys{.ctrl = true});
  EXPECT_EQ(log.find("modifier calibration"), std::string::npos) << log;
  ASSERT_EQ(snapshot().size(), 1u);
  EXPECT_EQ(snapshot()[0].hotkey_combo, "Ctrl+C");
  EXPECT_EQ(processor().state().typed_buffer, "");

  // The program's own stop shortcut, already let go: still no step.
  log = press("KeyE", {.shift = true, .alt = true}, Keys{}, kAppPid, nullptr, Keys{.shift = true, .alt = true});
  EXPECT_NE(log.find("control-hotkey filter: skipping Sarvik own hotkey"), std::string::npos) << log;
  EXPECT_EQ(snapshot().size(), 1u);

  // A stuck flag that the reported state contradicts is corrected, whatever
  // the keyboard says now.
  log = press("KeyV", {.ctrl = true}, Keys{.ctrl = true}, kAppPid, nullptr, Keys{});
  EXPECT_NE(log.find("forcing ctrl=false (was stuck)"), std::string::npos) << log;
  EXPECT_EQ(snapshot().size(), 1u);
  EXPECT_EQ(processor().state().typed_buffer, "v");
}

TEST_F(KeyHandling, FiltersAndComposition) {
  std::string log = press("KeyA", {}, std::nullopt, kOwnPid);
  EXPECT_NE(log.find("[BG] self-filter: skipping keystroke in sarvik window (pid=1)"), std::string::npos);
  EXPECT_EQ(processor().state().typed_buffer, "");

  processor_.reset();
  processor(false, std::string("editor"));
  log = press("KeyA", {}, std::nullopt, 300);
  EXPECT_NE(log.find("[BG] target-filter: skipping keystroke (fg_pid=300 != editor)"), std::string::npos);
  log = press("F5", {}, std::nullopt, 300);
  EXPECT_TRUE(snapshot().empty());

  // Recording the program's own window: its keys count.
  processor_.reset();
  processor(true);
  press("KeyA", {}, std::nullopt, kOwnPid);
  EXPECT_EQ(processor().state().typed_buffer, "a");

  // An open composition swallows the key but counts as activity.
  ime->composing_now = true;
  sim.clock().advance(1s);
  PassFlow flow = PassFlow::go_on;
  press("KeyB", {}, std::nullopt, kAppPid, &flow);
  EXPECT_EQ(flow, PassFlow::end_pass);
  EXPECT_EQ(processor().state().typed_buffer, "a");
  EXPECT_EQ(processor().state().last_activity, now());
  EXPECT_TRUE(snapshot().empty());
}

TEST_F(KeyHandling, KeyStepsEndTheTypingRun) {
  a11y->focused = testing::field_of("hello", kAppPid);
  for (const char* k : {"KeyH", "KeyE", "KeyL", "KeyL", "KeyO"}) {
    PassFlow flow = PassFlow::end_pass;
    press(k, {}, std::nullopt, kAppPid, &flow);
    EXPECT_EQ(flow, PassFlow::go_on);
  }
  EXPECT_EQ(processor().state().typing_before_path, "before-1");
  processor().state().after_idle_flush = true;

  sim.clock().advance(1s);
  const platform::MonoTime tab_pressed = now();
  const std::string log = press("KeyTab");
  EXPECT_NE(log.find("[BG] nav-key flush: buffer="), std::string::npos);
  EXPECT_NE(log.find("key='KeyTab'"), std::string::npos);
  EXPECT_EQ(log.find("hello"), std::string::npos);  // typed text stays out of the log
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].text, "hello");
  EXPECT_FALSE(flushes[0].allow_merge);
  ASSERT_EQ(snapshot().size(), 1u);
  EXPECT_EQ(snapshot()[0].title, "Tab 切换焦点");
  EXPECT_EQ(snapshot()[0].hotkey_combo, "Tab");
  const EventState& state = processor().state();
  EXPECT_FALSE(state.typing_before_path);  // the "key_before" picture of the Tab itself is dropped
  EXPECT_FALSE(state.field_text);
  EXPECT_FALSE(state.after_idle_flush);
  EXPECT_GE(state.last_activity, tab_pressed);

  // A combination flushes the buffer too; an empty buffer makes no typing step.
  press("KeyX");
  sim.clock().advance(1s);
  press("KeyZ", {.ctrl = true});
  ASSERT_EQ(flushes.size(), 2u);
  EXPECT_EQ(flushes[1].text, "x");
  sim.clock().advance(1s);
  press("Escape");
  EXPECT_EQ(flushes.size(), 2u);
  EXPECT_EQ(snapshot().back().title, "Esc 取消");
}

// The typing run's before picture is a full-screen capture on the event
// thread; keys that begin no typing run must not take one nobody uses.
TEST_F(KeyHandling, OnlyAKeyThatBeginsTypingTakesTheBeforePicture) {
  for (const char* k : {"KeyTab", "Return", "Escape", "F5", "LeftArrow", "Backspace", "LeftBracket"}) {
    press(k);
    EXPECT_EQ(befores, 0) << k;
    sim.clock().advance(1s);
  }
  press("KeyA");
  EXPECT_EQ(befores, 1);
  EXPECT_EQ(processor().state().typing_before_path, "before-1");
}

TEST_F(KeyHandling, BackspaceCorrectsTheTypedText) {
  a11y->focused = testing::field_of("ab", kAppPid);
  press("KeyA");
  press("KeyB");
  a11y->focused = testing::field_of("a", kAppPid);
  const platform::MonoTime typed = processor().state().last_activity;
  sim.clock().advance(100ms);
  PassFlow flow = PassFlow::end_pass;
  press("Backspace", {}, std::nullopt, kAppPid, &flow);
  EXPECT_EQ(flow, PassFlow::go_on);
  EXPECT_EQ(processor().state().typed_buffer, "a");
  EXPECT_EQ(processor().state().field_text->text, "a");
  EXPECT_EQ(processor().state().last_activity, typed);
  EXPECT_TRUE(snapshot().empty());
  EXPECT_TRUE(flushes.empty());
}

TEST_F(KeyHandling, AltTabRepeatsWithinTheWindowMakeOneStep) {
  struct Press {
    std::chrono::milliseconds after_first;
    std::size_t steps;
  };
  // A fourth Alt+Tab 3 s after the third is a new switch.
  const Press presses[] = {{0ms, 1}, {1000ms, 1}, {2000ms, 1}, {5000ms, 2}, {7400ms, 2}, {9900ms, 3}};
  const platform::MonoTime start = now();
  for (const auto& p : presses) {
    // Each worker waits 300 ms on the shared fake clock.
    ASSERT_LE(now() - start, p.after_first);
    sim.clock().advance(p.after_first - (now() - start));
    const int captures = sim.capture_count();
    const std::string log = press("KeyTab", {.alt = true});
    ASSERT_EQ(snapshot().size(), p.steps) << p.after_first.count();
    // One after picture per press: the worker ran again for the same step.
    EXPECT_EQ(sim.capture_count(), captures + 1) << p.after_first.count();
    const RecordedStep last = snapshot().back();
    EXPECT_EQ(last.title, "快捷键 Alt+Tab · 切换到 Notepad");
    EXPECT_EQ(last.hotkey_combo, "Alt+Tab");
    EXPECT_EQ(processor().state().last_alt_tab->step_id, last.id);
  }
}

}  // namespace
}  // namespace sarvik::recorder
