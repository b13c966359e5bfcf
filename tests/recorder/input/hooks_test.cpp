#include "recorder/input/hooks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/sim/sim_platform.h"
#include "support/fixed_ime.h"

namespace sarvik::recorder {
namespace {

using namespace std::chrono_literals;
using platform::MouseButton;
using platform::RawKeyEvent;
using platform::RawMouseEvent;

class HooksTest : public ::testing::Test {
 protected:
  HooksTest() {
    sim.add_window({.id = 7, .pid = 4242, .rect = {0, 0, 100, 100}});
    sim.set_foreground(7);
  }
  ~HooksTest() override { running->store(false); }

  void start() {
    auto [ks, kr] = make_channel<KeyMessage>();
    auto [ms, mr] = make_channel<MouseEvent>();
    keys.emplace(std::move(kr));
    mice.emplace(std::move(mr));
    observer->start_hook_thread(std::move(ks), std::move(ms), running);
  }
  static RawKeyEvent key(std::uint32_t vk, bool down) {
    return {.vk = vk, .scan_code = 0x11E, .down = down, .time = {}};
  }

  static RawMouseEvent mouse(MouseButton button, bool up, platform::Point point, std::int32_t delta = 0) {
    return {.button = button, .up = up, .point = point, .wheel_delta = delta, .time = {}};
  }

  platform::SimPlatform sim;
  std::optional<InputObserver> observer{std::in_place, sim.platform()};
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);
  std::optional<Receiver<KeyMessage>> keys;
  std::optional<Receiver<MouseEvent>> mice;
};

TEST_F(HooksTest, MouseButtonsAndWheelsBecomeRecords) {
  start();
  const std::pair<RawMouseEvent, MouseEvent> cases[] = {
      {mouse(MouseButton::left, false, {10, 20}), {"left", {}, 10, 20, 4242, 0, false, 7, std::nullopt}},
      {mouse(MouseButton::left, true, {11, 21}), {"left", {}, 11, 21, 4242, 0, true, 7, std::nullopt}},
      {mouse(MouseButton::right, false, {-5, 3}), {"right", {}, -5, 3, 4242, 0, false, 7, std::nullopt}},
      {mouse(MouseButton::middle, true, {1, 2}), {"middle", {}, 1, 2, 4242, 0, true, 7, std::nullopt}},
      {mouse(MouseButton::wheel, false, {1, 2}, 120), {"wheel", {}, 1, 2, 4242, 120, false, 7, std::nullopt}},
      {mouse(MouseButton::wheel, false, {1, 2}, -120), {"wheel", {}, 1, 2, 4242, -120, false, 7, std::nullopt}},
  };
  for (const auto& [raw, want] : cases) sim.push_input(raw);
  for (const auto& [raw, want] : cases) {
    auto got = mice->recv_for(5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->button, want.button);
    EXPECT_EQ(got->x, want.x);
    EXPECT_EQ(got->y, want.y);
    EXPECT_EQ(got->fg_pid, want.fg_pid);
    EXPECT_EQ(got->wheel_delta, want.wheel_delta);
    EXPECT_EQ(got->up, want.up);
    EXPECT_EQ(got->fg_window, want.fg_window);
    EXPECT_EQ(got->fg_title, want.fg_title);  // the window has an empty title
    EXPECT_EQ(got->time, sim.clock().now());
  }
}

TEST_F(HooksTest, NoForegroundWindowGivesPidZero) {
  sim.set_foreground(std::nullopt);
  start();
  sim.push_input(mouse(MouseButton::left, false, {1, 1}));
  sim.push_input(key(0x41, true));
  auto mouse = mice->recv_for(5s);
  ASSERT_TRUE(mouse);
  EXPECT_EQ(mouse->fg_pid, 0u);
  EXPECT_EQ(mouse->fg_window, std::nullopt);
  EXPECT_EQ(mouse->fg_title, std::nullopt);
  auto message = keys->recv_for(5s);
  ASSERT_TRUE(message && std::holds_alternative<KeyEvent>(*message));
  EXPECT_EQ(std::get<KeyEvent>(*message).fg_pid, 0u);
  EXPECT_EQ(std::get<KeyEvent>(*message).fg_title, std::nullopt);
}

TEST_F(HooksTest, EachEventCarriesTheWindowInFrontWhenItHappened) {
  sim.add_window({.id = 8, .pid = 5, .title = std::string("Inbox - Mail"), .rect = {0, 0, 10, 10}});
  sim.add_window({.id = 9, .pid = 6, .title = std::string("Notes"), .rect = {0, 0, 10, 10}});
  sim.set_foreground(8);
  start();
  sim.push_input(mouse(MouseButton::left, false, {1, 1}));
  auto press = mice->recv_for(5s);
  ASSERT_TRUE(press);
  sim.set_foreground(9);
  sim.push_input(key(0x41, true));
  auto message = keys->recv_for(5s);
  ASSERT_TRUE(message && std::holds_alternative<KeyEvent>(*message));
  EXPECT_EQ(press->fg_window, 8u);
  EXPECT_EQ(press->fg_pid, 5u);
  EXPECT_EQ(press->fg_title, "Inbox - Mail");
  const auto& typed = std::get<KeyEvent>(*message);
  EXPECT_EQ(typed.fg_window, 9u);
  EXPECT_EQ(typed.fg_pid, 6u);
  EXPECT_EQ(typed.fg_title, "Notes");
}

TEST_F(HooksTest, ModifiersSetFlagsAndAreNeverSent) {
  start();
  for (auto event : {key(0xA0, true), key(0x41, true), key(0x41, false), key(0xA0, false), key(0x12, true),
                     key(0x73, true), key(0x73, false), key(0xA4, false), key(0x5D, true), key(0x5B, true),
                     key(0x67, true), key(0x37, true), key(0x5B, false)})
    sim.push_input(event);
  struct Want {
    const char* key;  // nullptr: the key-released marker
    bool shift, alt, win;
  } wants[] = {{"KeyA", true, false, false},   {nullptr, false, false, false},       {"F4", false, true, false},
               {nullptr, false, false, false}, {"Unknown(93)", false, false, false}, {"Num7", false, false, true},
               {"Key7", false, false, true}};
  for (const auto& want : wants) {
    auto message = keys->recv_for(5s);
    ASSERT_TRUE(message);
    if (want.key == nullptr) {
      EXPECT_TRUE(std::holds_alternative<KeyReleased>(*message));
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<KeyEvent>(*message)) << want.key;
    const auto& got = std::get<KeyEvent>(*message);
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.shift, want.shift) << want.key;
    EXPECT_EQ(got.alt, want.alt) << want.key;
    EXPECT_EQ(got.win, want.win) << want.key;
    EXPECT_FALSE(got.ctrl);
    EXPECT_EQ(got.scan_code, 0x1Eu);
    EXPECT_EQ(got.fg_pid, 4242u);
  }
  while (sim.pending_input() != 0) std::this_thread::sleep_for(1ms);
  running->store(false);
  observer.reset();                           // joins: everything delivered has been handled
  EXPECT_EQ(keys->try_recv(), std::nullopt);  // the Win release sent nothing
  EXPECT_FALSE(observer->win.load());
}

TEST_F(HooksTest, RestartWhileRunningJoinsThePreviousThreadAndReplacesTheSenders) {
  ::testing::internal::CaptureStderr();
  start();
  auto old_keys = std::move(*keys);
  auto old_running = running;
  running = std::make_shared<std::atomic<bool>>(true);
  start();
  EXPECT_FALSE(old_running->load());
  EXPECT_TRUE(old_keys.disconnected());
  sim.push_input(key(0x41, true));
  ASSERT_TRUE(keys->recv_for(5s));
  running->store(false);
  observer.reset();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const char* lines[] = {
      "[HOOK] installing native hooks\n",
      "[HOOK] previous hook thread still alive \u2014 joining before installing new hooks\n",
      "[HOOK] previous hook thread joined\n",
      "[HOOK] hooks installed, entering message pump\n",
      "[HOOK] unhooking and exiting\n",
  };
  for (const char* line : lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_LT(log.find(lines[2]), log.rfind(lines[0]));  // joined before the new thread installs
}

TEST_F(HooksTest, InstallFailureEndsTheThreadWithItsText) {
  sim.set_hook_error("no input extension");
  ::testing::internal::CaptureStderr();
  start();
  sim.push_input(key(0x41, true));
  EXPECT_EQ(keys->recv_for(50ms), std::nullopt);
  observer.reset();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[HOOK] installing the input hooks failed: no input extension\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("entering message pump"), std::string::npos);
}

// An input method's engine answers a key at once: its watch is up before
// the observer says it sees keys, or the first key it took counts as typed.
// It is the run's: let go when the hooks are.
TEST_F(HooksTest, TheInputMethodIsWatchedFromBeforeTheHooksAreInstalledUntilTheyGo) {
  struct AskedIme : platform::ImeWatch {
    std::atomic<int> asked{0};
    std::atomic<bool> closed{false};
    bool composing() override {
      ++asked;
      return false;
    }
    std::optional<std::string> committed_text() override { return std::nullopt; }
    void close() override { closed = true; }
  };
  auto ime = std::make_shared<AskedIme>();
  platform::Platform p = sim.platform();
  p.ime = std::make_shared<sarvik::testing::FixedIme>(ime);
  observer.emplace(std::move(p));
  auto [ks, kr] = make_channel<KeyMessage>();
  auto [ms, mr] = make_channel<MouseEvent>();
  EXPECT_EQ(observer->start_hook_thread(std::move(ks), std::move(ms), running), ime);
  ASSERT_TRUE(observer->wait_installed(30s));
  EXPECT_GE(ime->asked.load(), 1);
  EXPECT_FALSE(ime->closed.load());
  running->store(false);
  observer.reset();  // joins the hook thread
  EXPECT_TRUE(ime->closed.load());
}

}  // namespace
}  // namespace sarvik::recorder
