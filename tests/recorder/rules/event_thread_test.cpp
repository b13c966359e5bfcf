#include "recorder/rules/event_thread.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "platform/sim/sim_platform.h"
#include "recorder/focus_fake.h"
#include "recorder/image_helpers.h"
#include "recorder/rules/event_state.h"
#include "support/fixed_ime.h"

namespace sarvik::recorder {
namespace {

using platform::FocusedText;
using platform::SimPlatform;
using platform::SimWindow;
using std::chrono::milliseconds;

constexpr std::uint32_t kAppPid = 100;
constexpr std::uint32_t kOwnPid = 1;

class FakeIme : public platform::ImeWatch {
 public:
  bool composing() override { return composing_now; }
  std::optional<std::string> committed_text() override {
    if (stamped.empty()) return committed;
    std::string text = stamped.front().first;
    stamped.pop_front();
    return text;
  }
  std::optional<platform::MonoTime> pending_commit_time() override {
    if (stamped.empty()) return std::nullopt;
    return stamped.front().second;
  }
  bool composing_now = false;
  std::optional<std::string> committed;
  // Commits as an input method that tells when it made them gives them.
  std::deque<std::pair<std::string, platform::MonoTime>> stamped;
};

struct ClickCall {
  double x, y;
  bool is_double;
  std::string button;
  std::optional<std::string> title;
};

struct FlushCall {
  std::string text;
  std::optional<std::string> title;
  std::optional<FocusedText> field;
  std::optional<std::string> before;
  bool allow_merge;
  std::optional<platform::Point> click = std::nullopt;
  Secrecy secrecy = Secrecy::none;
};

struct ScrollCall {
  std::int32_t delta;
  double x, y;
  bool operator==(const ScrollCall&) const = default;
};

// The rules with fake builders: clicks and drags make steps with readable
// ids, scrolls and typing flushes are only noted.
class Rig {
 public:
  Rig() {
    sim.set_process(kAppPid, "/usr/bin/editor");
    sim.set_own_pid(kOwnPid);
    sim.add_window(SimWindow{.id = 1, .pid = kAppPid, .title = std::string("Notepad")});
    sim.add_window(SimWindow{.id = 2, .pid = kAppPid, .title = std::string("Other")});
    sim.set_foreground(1);
    sim.set_key_text(0x41, {"a", "A", false, true});
    platform = sim.platform();
    platform.ime = std::make_shared<sarvik::testing::FixedIme>(ime);
    platform.accessibility = a11y;
  }

  EventProcessor& processor(bool record_self = false, std::optional<std::string> target = std::nullopt) {
    if (!processor_) {
      StepBuilders b;
      b.click = [this](double x, double y, platform::MonoTime, const FrameRing&, bool is_double,
                       const std::string& button, const std::optional<std::string>& title,
                       std::optional<platform::WindowId>) -> std::optional<RecordedStep> {
        clicks.push_back({x, y, is_double, button, title});
        if (during_click) during_click();
        if (fail_clicks > 0) {
          --fail_clicks;
          return std::nullopt;
        }
        RecordedStep s;
        s.id = "click-" + std::to_string(clicks.size());
        s.action_type = "click";
        return s;
      };
      b.drag = [this](double, double, double, double, platform::MonoTime, const FrameRing&,
                      const std::optional<std::string>& title) -> std::optional<RecordedStep> {
        drag_titles.push_back(title);
        RecordedStep s;
        s.id = "drag-" + std::to_string(++drags);
        s.action_type = "drag";
        return s;
      };
      b.scroll = [this](std::int32_t delta, double x, double y, CapturedSteps&, const FrameRing&) {
        scrolls.push_back({delta, x, y});
      };
      b.flush_key = [this](std::optional<std::string> title, CapturedSteps&, TypingDecision decision,
                           std::optional<std::string> before, const FrameRing&, platform::MonoTime, bool allow_merge) {
        flushes.push_back({std::move(decision.text), std::move(title), std::move(decision.field), std::move(before),
                           allow_merge, decision.press, decision.secrecy});
      };
      b.capture_key_before = [this](const std::string& buffer, std::optional<std::string>& path) {
        if (buffer.empty()) path = "before-" + std::to_string(++befores);
      };
      RecorderShared shared = testing::run_shared();
      shared.tell_user = [this](std::string_view text) { told.emplace_back(text); };
      processor_ = std::make_unique<EventProcessor>(EventContext{platform, std::move(shared), steps, record_self,
                                                                 std::move(target), std::move(b), nullptr,
                                                                 WorkerServices{}, nullptr, secrets});
    }
    return *processor_;
  }

  MouseEvent mouse(double x, double y, bool up = false, std::string button = "left", std::uint32_t pid = kAppPid) {
    MouseEvent e;
    e.button = std::move(button);
    e.time = sim.clock().now();
    e.x = x;
    e.y = y;
    e.fg_pid = pid;
    e.up = up;
    return e;
  }
  MouseEvent wheel(std::int32_t delta, double x = 10, double y = 20) {
    MouseEvent e = mouse(x, y, false, "wheel");
    e.wheel_delta = delta;
    return e;
  }
  void click(double x, double y, std::string button = "left") {
    processor().on_mouse(mouse(x, y, false, button));
    processor().on_mouse(mouse(x, y, true, button));
  }
  // The key `name` pressed in the application's window at `time` (now).
  KeyEvent key_of(std::string name, std::uint32_t vk, std::optional<platform::MonoTime> time = std::nullopt) {
    KeyEvent key;
    key.key = std::move(name);
    key.vk = vk;
    key.fg_pid = kAppPid;
    key.fg_window = 1;  // as the hook stamps it
    key.fg_title = "Notepad";
    key.time = time.value_or(sim.clock().now());
    return key;
  }
  KeyEvent key_a(platform::MonoTime time) { return key_of("KeyA", 0x41, time); }
  void type(int n = 1) {
    for (int i = 0; i < n; ++i)
      if (processor().on_key(key_a(sim.clock().now())) == PassFlow::go_on) tick();
  }
  void wait(int ms) { sim.clock().advance(milliseconds(ms)); }
  void tick() { processor().on_tick(sim.clock().now()); }

  std::vector<std::string> step_ids() {
    std::vector<std::string> ids;
    for (const auto& s : **steps->lock()) ids.push_back(s.id);
    return ids;
  }

  SimPlatform sim;
  platform::Platform platform;
  std::shared_ptr<FakeIme> ime = std::make_shared<FakeIme>();
  std::shared_ptr<testing::FocusFake> a11y = std::make_shared<testing::FocusFake>();
  std::shared_ptr<CapturedSteps> steps = std::make_shared<CapturedSteps>();
  std::vector<ClickCall> clicks;
  std::vector<ScrollCall> scrolls;
  std::vector<FlushCall> flushes;
  std::vector<std::optional<std::string>> drag_titles;
  std::vector<std::string> told;              // what the user was told
  std::shared_ptr<RecordingSecrets> secrets;  // null: the processor's own
  std::function<void()> during_click;
  int drags = 0, befores = 0, fail_clicks = 0;

 private:
  std::unique_ptr<EventProcessor> processor_;
};

class EventRules : public ::testing::Test, public Rig {};

TEST_F(EventRules, ReleaseDistanceDecidesBetweenClickAndDrag) {
  struct Case {
    double dx, dy;
    std::string release_button;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases = {
      {5, 0, "left", {"click-1"}},    {8, 0, "left", {"click-1"}},
      {9, 0, "left", {"drag-1"}},     {6, 6, "left", {"drag-1"}},  // 8.49 px
      {300, 0, "right", {"click-1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + " " + c.release_button);
    Rig fresh;
    fresh.processor().on_mouse(fresh.mouse(100, 100));
    fresh.wait(100);
    ::testing::internal::CaptureStderr();
    fresh.processor().on_mouse(fresh.mouse(100 + c.dx, 100 + c.dy, true, c.release_button));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fresh.step_ids(), c.steps);
    if (c.steps[0] == "drag-1") {
      EXPECT_NE(log.find("[BG] drag: removed click step click-1 (converted to drag, dist="), std::string::npos);
      EXPECT_FALSE(fresh.processor().state().last_click);
    }
  }
}

TEST_F(EventRules, DragLogGivesTheDistanceWithOneDecimal) {
  processor().on_mouse(mouse(100, 100));
  ::testing::internal::CaptureStderr();
  processor().on_mouse(mouse(109, 100, true));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("dist=9.0px)"), std::string::npos);
}

TEST_F(EventRules, DoubleClickNeedsTheSamePlaceTimeAndProcess) {
  struct Case {
    const char* name;
    double dx, dy;
    int gap_ms;
    std::uint32_t double_click_ms;
    std::string first_button;
    std::uint32_t second_pid;
    bool is_double;
  };
  const std::vector<Case> cases = {
      {"5 and 8 px", 5, 8, 300, 500, "left", kAppPid, true},
      {"9 px in y", 5, 9, 300, 500, "left", kAppPid, false},
      {"-8 px in x", -8, 0, 300, 500, "left", kAppPid, true},
      {"at the double-click time", 0, 0, 500, 500, "left", kAppPid, true},
      {"past the double-click time", 0, 0, 501, 500, "left", kAppPid, false},
      {"no system time means 500 ms", 0, 0, 500, 0, "left", kAppPid, true},
      {"no system time, 501 ms", 0, 0, 501, 0, "left", kAppPid, false},
      {"right then left", 0, 0, 100, 500, "right", kAppPid, true},
      {"another process", 0, 0, 100, 500, "left", 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.sim.set_process(200, "/usr/bin/other");
    fresh.sim.set_double_click_time_ms(c.double_click_ms);
    fresh.click(100, 100, c.first_button);
    fresh.wait(c.gap_ms);
    ::testing::internal::CaptureStderr();
    fresh.processor().on_mouse(fresh.mouse(100 + c.dx, 100 + c.dy, false, "left", c.second_pid));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(fresh.clicks.size(), 2u);
    EXPECT_EQ(fresh.clicks[1].is_double, c.is_double);
    if (c.is_double) {
      EXPECT_EQ(fresh.step_ids(), std::vector<std::string>{"click-2"});
      EXPECT_NE(log.find("[BG] double-click: removed single-click step click-1"), std::string::npos);
    } else {
      EXPECT_EQ(fresh.step_ids(), (std::vector<std::string>{"click-1", "click-2"}));
    }
  }
}

// The hooks stamp with a clock of their own, whose origin may lie anywhere;
// the rule measures the gap between the two presses, not between the first
// press and the moment the thread got to the second.
TEST_F(EventRules, DoubleClickGapIsTheGapBetweenThePressStamps) {
  struct Case {
    const char* name;
    int origin_ms;   // the hook clock's reading at the first press
    int gap_ms;      // between the two presses
    int handled_ms;  // how late the thread got to the second press
    bool is_double;
  };
  const std::vector<Case> cases = {
      {"origin near zero, 300 ms apart", 3, 300, 0, true},
      {"origin near zero, 600 ms apart", 3, 600, 0, false},
      {"handled 2 s late, 300 ms apart", 3, 300, 2000, true},
      {"handled at once, 501 ms apart", 5'000'000, 501, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    const platform::MonoTime first = platform::MonoTime{} + milliseconds(c.origin_ms);
    auto at = [&](MouseEvent e, platform::MonoTime t) {
      e.time = t;
      return e;
    };
    fresh.processor().on_mouse(at(fresh.mouse(100, 100), first));
    fresh.processor().on_mouse(at(fresh.mouse(100, 100, true), first));
    fresh.wait(c.gap_ms + c.handled_ms);
    fresh.processor().on_mouse(at(fresh.mouse(102, 101), first + milliseconds(c.gap_ms)));
    ASSERT_EQ(fresh.clicks.size(), 2u);
    EXPECT_EQ(fresh.clicks[1].is_double, c.is_double);
  }
}

// Steps are built when the thread gets to an event, maybe long after it
// happened: each names the window the hook saw with its own event.
TEST_F(EventRules, StepsNameTheWindowOfTheirEventNotTheOneInFrontNow) {
  sim.set_foreground(2);  // "Other" is in front while the thread works
  auto in = [](MouseEvent e, const char* title) {
    e.fg_title = title;
    return e;
  };
  fail_clicks = 1;
  processor().on_mouse(in(mouse(100, 100), "Mail"));  // its release never comes; no step yet
  processor().on_mouse(in(mouse(300, 300), "Notepad"));
  processor().on_mouse(in(mouse(400, 300, true), "Browser"));  // a drag
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(clicks[1].title, "Mail");  // the lost press, recorded now
  EXPECT_EQ(clicks[2].title, "Notepad");
  EXPECT_EQ(drag_titles, (std::vector<std::optional<std::string>>{"Browser"}));
  processor().on_mouse(mouse(500, 500));
  EXPECT_EQ(clicks.back().title, std::nullopt);  // no title seen: none made up
}

// A click step takes long to build (pictures, accessibility, recognition);
// a worker that needs the step list meanwhile must get it.
TEST_F(EventRules, AClickStepIsBuiltWithoutHoldingTheStepList) {
  click(100, 100);
  bool worker_got_the_list = false;
  during_click = [&] {
    // Detached: were the list held during the build, the worker would wait
    // for this very builder to return.
    auto locked = std::make_shared<std::atomic<bool>>(false);
    std::thread([locked, list = steps] { *locked = list->lock().ok(); }).detach();
    for (int i = 0; i < 200 && !*locked; ++i) std::this_thread::sleep_for(milliseconds(10));
    worker_got_the_list = *locked;
  };
  processor().on_mouse(mouse(100, 100));  // a double click: its first step is removed under the lock
  EXPECT_TRUE(worker_got_the_list);
  EXPECT_EQ(step_ids(), std::vector<std::string>{"click-2"});
}

TEST_F(EventRules, ThirdQuickPressStartsAfresh) {
  click(100, 100);
  wait(100);
  click(100, 100);
  wait(100);
  click(100, 100);
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_TRUE(clicks[1].is_double);
  EXPECT_FALSE(clicks[2].is_double);
  EXPECT_EQ(step_ids(), (std::vector<std::string>{"click-2", "click-3"}));
}

TEST_F(EventRules, RemovalsFindTheirStepByIdWhateverCameBetween) {
  auto add_step = [&](std::string id, bool front) {
    RecordedStep s;
    s.id = std::move(id);
    s.action_type = "scroll";
    auto list = steps->lock();
    (*list)->insert(front ? (*list)->begin() : (*list)->end(), s);
  };
  click(100, 100);
  add_step("later", false);
  wait(100);
  processor().on_mouse(mouse(100, 100));  // the double click
  EXPECT_EQ(step_ids(), (std::vector<std::string>{"later", "click-2"}));
  add_step("earlier", true);
  processor().on_mouse(mouse(300, 300, true));  // dragged away
  EXPECT_EQ(step_ids(), (std::vector<std::string>{"earlier", "later", "drag-1"}));
}

TEST_F(EventRules, LostReleaseNeverDuplicatesAClick) {
  // The release of the first press was never seen.
  processor().on_mouse(mouse(100, 100));
  wait(1000);
  processor().on_mouse(mouse(500, 500));
  EXPECT_EQ(clicks.size(), 2u);
  EXPECT_EQ(step_ids(), (std::vector<std::string>{"click-1", "click-2"}));
}

TEST_F(EventRules, LostReleaseRecordsAPressThatMadeNoStep) {
  fail_clicks = 1;
  processor().on_mouse(mouse(100, 100));
  wait(1000);
  processor().on_mouse(mouse(500, 500));
  ASSERT_EQ(clicks.size(), 3u);
  EXPECT_EQ(clicks[1].x, 100);  // the lost press, before the new one
  EXPECT_FALSE(clicks[1].is_double);
  EXPECT_EQ(clicks[2].x, 500);
  EXPECT_EQ(step_ids(), (std::vector<std::string>{"click-2", "click-3"}));
}

TEST_F(EventRules, FullListDropsTheClickWithALine) {
  {
    auto list = steps->lock();
    for (int i = 0; i < 200; ++i) {
      RecordedStep old;
      old.id = "old-" + std::to_string(i);
      (*list)->push_back(old);
    }
  }
  ::testing::internal::CaptureStderr();
  click(100, 100);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[BG] 录制步骤数已达上限 200，本次点击步骤已丢弃"),
            std::string::npos);
  EXPECT_EQ(step_ids().size(), 200u);
  EXPECT_FALSE(processor().state().last_click);
}

TEST_F(EventRules, WheelBursts) {
  struct Event {
    int wait_ms;
    std::int32_t delta;  // 0: a tick, no wheel event
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<ScrollCall> scrolls;
  };
  const std::vector<Case> cases = {
      {"+120 +120, ends 401 ms later", {{0, 120}, {100, 120}, {400, 0}, {1, 0}}, {{240, 2, 20}}},
      {"still running at 400 ms", {{0, 120}, {100, 120}, {400, 0}}, {}},
      {"+60 alone is too small", {{0, 60}, {401, 0}}, {}},
      {"-120 -120", {{0, -120}, {100, -120}, {401, 0}}, {{-240, 2, 20}}},
      {"a turn ends the first burst", {{0, 120}, {100, -120}}, {{120, 1, 20}}},
      {"a turn, then the time-out", {{0, 120}, {100, -120}, {401, 0}}, {{120, 1, 20}, {-120, 2, 20}}},
      {"a gap of 401 ms ends a burst", {{0, 120}, {401, 120}}, {{120, 1, 20}}},
      {"a gap of 400 ms continues it", {{0, 120}, {400, 120}, {401, 0}}, {{240, 2, 20}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    double x = 0;
    for (const auto& e : c.events) {
      fresh.wait(e.wait_ms);
      if (e.delta == 0)
        fresh.tick();
      else
        EXPECT_EQ(fresh.processor().on_mouse(fresh.wheel(e.delta, ++x)), PassFlow::end_pass);
    }
    EXPECT_EQ(fresh.scrolls, c.scrolls);
  }
}

TEST_F(EventRules, IdleFlushMergesOnlyAfterAnotherIdleFlush) {
  struct Case {
    const char* name;
    bool click_between;
    bool second_allows_merge;
  };
  for (const auto& c : {Case{"two idle flushes", false, true}, Case{"a click between", true, false}}) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.type(3);
    fresh.wait(1500);
    fresh.tick();
    EXPECT_TRUE(fresh.flushes.empty());  // not more than 1.5 s yet
    fresh.wait(1);
    fresh.tick();
    ASSERT_EQ(fresh.flushes.size(), 1u);
    EXPECT_EQ(fresh.flushes[0].text, "aaa");
    EXPECT_EQ(fresh.flushes[0].title, "Notepad");
    EXPECT_EQ(fresh.flushes[0].before, "before-1");
    EXPECT_FALSE(fresh.flushes[0].allow_merge);
    if (c.click_between) fresh.click(5, 5);
    fresh.type();
    fresh.wait(1600);
    fresh.tick();
    ASSERT_EQ(fresh.flushes.size(), 2u);
    EXPECT_EQ(fresh.flushes[1].text, "a");
    EXPECT_EQ(fresh.flushes[1].before, "before-2");
    EXPECT_EQ(fresh.flushes[1].allow_merge, c.second_allows_merge);
  }
}

TEST_F(EventRules, PressFlushesTypedTextFirst) {
  type(2);
  click(5, 5);
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].text, "aa");
  EXPECT_FALSE(flushes[0].allow_merge);
  EXPECT_TRUE(processor().state().typed_buffer.empty());
}

// The typing step belongs to the window the keys went to, as the hook saw
// it with them, not to whatever is in front when the text is flushed.
TEST_F(EventRules, TypedTextKeepsTheWindowItsKeysWentTo) {
  for (const char* title : {"Left - Alpha", ""}) {
    SCOPED_TRACE(title);
    Rig fresh;
    KeyEvent key;
    key.key = "KeyA";
    key.vk = 0x41;
    key.fg_pid = kAppPid;
    key.fg_window = 1;
    key.fg_title = *title ? std::optional<std::string>(title) : std::nullopt;
    fresh.processor().on_key(key);
    fresh.sim.set_foreground(2);  // "Other" is in front at the click
    MouseEvent press = fresh.mouse(5, 5);
    press.fg_title = "Other";
    fresh.processor().on_mouse(press);
    ASSERT_EQ(fresh.flushes.size(), 1u);
    EXPECT_EQ(fresh.flushes[0].title, title);
    EXPECT_FALSE(fresh.processor().state().typing_window_title);
  }
}

// A click step that a double click or a drag replaces never reaches the
// database, and nothing else names its pictures: they go with it.
TEST_F(EventRules, StepsReplacedByADoubleClickOrADragLeaveNoPictures) {
  const auto store = testing::run_shared().screenshots;
  for (const bool drag : {false, true}) {
    SCOPED_TRACE(drag ? "drag" : "double click");
    Rig fresh;
    fresh.processor().on_mouse(fresh.mouse(100, 100));
    const std::filesystem::path shown = store->reserve("click"), before = store->reserve("click_before");
    const std::filesystem::path other = store->reserve("click");
    {
      auto steps = fresh.steps->lock();
      ASSERT_EQ((*steps)->size(), 1u);
      (*steps)->front().screenshot_path = shown.string();
      (*steps)->front().before_screenshot_path = before.string();
    }
    fresh.wait(100);
    if (drag) {
      fresh.processor().on_mouse(fresh.mouse(300, 100, true));
      EXPECT_EQ(fresh.step_ids(), std::vector<std::string>{"drag-1"});
    } else {
      fresh.processor().on_mouse(fresh.mouse(100, 100, true));
      fresh.processor().on_mouse(fresh.mouse(102, 101));
      EXPECT_EQ(fresh.step_ids(), std::vector<std::string>{"click-2"});
    }
    EXPECT_FALSE(std::filesystem::exists(shown));
    EXPECT_FALSE(std::filesystem::exists(before));
    EXPECT_TRUE(std::filesystem::exists(other));
    std::filesystem::remove(other);
  }
}

TEST_F(EventRules, WindowChangeWithin500msKeepsTheText) {
  struct Case {
    int after_ms;
    bool flushed;
  };
  for (const auto& c : {Case{500, false}, Case{600, true}}) {
    SCOPED_TRACE(c.after_ms);
    Rig fresh;
    fresh.type();  // its tick notes the title "Notepad"
    fresh.wait(c.after_ms);
    fresh.sim.set_foreground(2);
    ::testing::internal::CaptureStderr();
    fresh.tick();
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.flushed) {
      ASSERT_EQ(fresh.flushes.size(), 1u);
      EXPECT_EQ(fresh.flushes[0].title, "Notepad");  // the window the key went to
      EXPECT_FALSE(fresh.flushes[0].allow_merge);
      EXPECT_NE(log.find("[BG] window change flush: buffer=(1 bytes) uia=(none) (Notepad → Other)"), std::string::npos);
    } else {
      EXPECT_TRUE(fresh.flushes.empty());
      EXPECT_EQ(fresh.processor().state().typed_buffer, "a");
      EXPECT_NE(log.find("[BG] window change suppressed (500ms since last key): buffer=(1 bytes) (Notepad → Other)"),
                std::string::npos);
    }
    EXPECT_EQ(fresh.processor().state().last_window_title, "Other");
  }
}

TEST_F(EventRules, ExitFlushesTheLastTextInTheWindowOfItsKeys) {
  type(2);
  sim.set_foreground(2);
  ::testing::internal::CaptureStderr();
  processor().exit_by_running_flag();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].text, "aa");
  EXPECT_EQ(flushes[0].title, "Notepad");
  EXPECT_FALSE(flushes[0].allow_merge);
  EXPECT_LT(log.find("running flag cleared, exiting"), log.find("event thread exiting"));
}

TEST_F(EventRules, FiltersDropInputOfOurWindowAndOtherApplications) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(processor().on_mouse(mouse(1, 1, false, "left", kOwnPid)), PassFlow::end_pass);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[BG] self-filter: skipping click in sarvik window (pid=1)"),
            std::string::npos);
  EXPECT_TRUE(clicks.empty());

  Rig targeted;
  targeted.sim.set_process(200, "/usr/bin/other");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(targeted.processor(false, "editor").on_mouse(targeted.mouse(1, 1, false, "left", 200)), PassFlow::end_pass);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[BG] target-filter: skipping click (fg_pid=200 != editor)"),
            std::string::npos);
  targeted.click(1, 1);
  EXPECT_EQ(targeted.step_ids(), std::vector<std::string>{"click-1"});

  Rig own;
  own.processor(true).on_mouse(own.mouse(1, 1, false, "left", kOwnPid));
  EXPECT_EQ(own.clicks.size(), 1u);
}

TEST_F(EventRules, ImeCommitJoinsTheTypedTextAndLogsOnlyItsLength) {
  ime->composing_now = true;
  processor().check_ime();
  EXPECT_TRUE(processor().state().ime_composing);
  ime->composing_now = false;
  ime->committed = "你好";
  a11y->focused = testing::field_of("我说你好", kAppPid);
  wait(10);
  ::testing::internal::CaptureStderr();
  processor().check_ime();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const auto& state = processor().state();
  EXPECT_EQ(state.typed_buffer, "你好");
  EXPECT_EQ(state.typing_before_path, "before-1");
  EXPECT_EQ(state.field_text->text, "我说你好");
  EXPECT_EQ(state.last_activity, sim.clock().now());
  EXPECT_NE(log.find("[BG] IME committed: (6 bytes)"), std::string::npos);
  EXPECT_EQ(log.find("你好"), std::string::npos);
}

// A commit stamped by the input method joins the text after the input
// stamped before it and before the input after it, also when no pass saw
// its composition open.
TEST_F(EventRules, StampedImeCommitsJoinTheTextInTheOrderOfTheInput) {
  const platform::MonoTime t0 = sim.clock().now();
  type(1);
  ime->stamped = {{"你好", t0 + milliseconds(100)}, {"世界", t0 + milliseconds(300)}};
  const auto& state = processor().state();
  processor().check_ime(t0 + milliseconds(50));
  EXPECT_EQ(state.typed_buffer, "a");
  processor().check_ime(t0 + milliseconds(200));
  EXPECT_EQ(state.typed_buffer, "a你好");
  processor().check_ime();
  EXPECT_EQ(state.typed_buffer, "a你好世界");
  EXPECT_FALSE(state.ime_composing);
}

// A commit goes into the window the keys it was composed from went to, and
// is left out where they were.
TEST(EventRulesIme, CommitsAreFilteredAsTheirKeysWere) {
  struct Case {
    std::uint32_t key_pid;
    bool record_self;
    std::optional<std::string> target;
    std::string buffer;
  };
  const Case cases[] = {{kOwnPid, false, std::nullopt, ""},
                        {kOwnPid, true, std::nullopt, "你好"},
                        {200, false, "editor", ""},
                        {kAppPid, false, "editor", "你好"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.key_pid) + " " + c.target.value_or("(any)"));
    Rig rig;
    rig.sim.set_process(200, "/usr/bin/other");
    EventProcessor& processor = rig.processor(c.record_self, c.target);
    rig.ime->composing_now = true;  // the key goes to a composition
    KeyEvent key;
    key.key = "KeyN";
    key.vk = 0x4E;
    key.fg_pid = c.key_pid;
    key.time = rig.sim.clock().now();
    processor.on_key(key);
    rig.ime->composing_now = false;
    rig.ime->stamped = {{"你好", rig.sim.clock().now()}};
    ::testing::internal::CaptureStderr();
    processor.check_ime();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(processor.state().typed_buffer, c.buffer);
    if (c.buffer.empty()) {
      EXPECT_NE(log.find("-filter: skipping IME commit"), std::string::npos) << log;
    }
  }
}

TEST_F(EventRules, LogLinesNeverShowTypedOrFieldText) {
  a11y->focused = testing::field_of("secret words", kAppPid);
  type(3);
  wait(1501);
  ::testing::internal::CaptureStderr();
  tick();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[BG] idle flush: buffer=(3 bytes) uia=(12 bytes) after "), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
  EXPECT_EQ(log.find("aaa"), std::string::npos);

  a11y->focused = testing::field_of("hunter2", kAppPid, "field-1", true);
  type(1);
  wait(1501);
  ::testing::internal::CaptureStderr();
  tick();
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("buffer=[密码已隐藏] uia=[密码已隐藏]"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

TEST_F(EventRules, BackspaceRereadsTheField) {
  a11y->focused = testing::field_of("ab", kAppPid);
  type(2);
  a11y->focused.reset();
  KeyEvent back;
  back.key = "Back";
  back.vk = 0x08;
  back.fg_pid = kAppPid;
  const auto before = processor().state().last_activity;
  wait(100);
  EXPECT_EQ(processor().on_key(back), PassFlow::go_on);
  EXPECT_EQ(processor().state().typed_buffer, "a");
  EXPECT_FALSE(processor().state().field_text);
  EXPECT_EQ(processor().state().last_activity, before);
}

// A browser's accessible text can lag behind the last key; the idle flush
// reads the field again and keeps the newer text only when it is the same
// field's, grown or shortened. A password field focused at the flush masks
// the run all the same: nothing ended the run before that reading.
TEST_F(EventRules, IdleFlushTakesTheFieldsLaterTextOfTheSameField) {
  struct Case {
    const char* name;
    std::optional<FocusedText> later;
    std::string flushed;
    Secrecy secrecy = Secrecy::none;
  };
  const Case cases[] = {
      {"caught up with the last key", testing::field_of("abc", kAppPid), "abc"},
      {"shortened", testing::field_of("a", kAppPid), "a"},
      {"another field's text", testing::field_of("other", kAppPid, "field-2"), "ab"},
      {"another field, a password field", testing::field_of("abc", kAppPid, "field-2", true), "ab", Secrecy::password},
      {"nothing to read", std::nullopt, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.a11y->focused = testing::field_of("ab", kAppPid);
    fresh.type(3);
    fresh.a11y->focused = c.later;
    fresh.wait(1501);
    fresh.tick();
    ASSERT_EQ(fresh.flushes.size(), 1u);
    ASSERT_TRUE(fresh.flushes[0].field);
    EXPECT_EQ(fresh.flushes[0].field->text, c.flushed);
    EXPECT_EQ(fresh.flushes[0].secrecy, c.secrecy);
  }
}

// The focused element the accessibility service names can be another
// application's (one that reports no focus changes keeps the last one's) or
// the next field: its text counts only as the keys' own field's.
TEST_F(EventRules, FieldTextIsOnlyTheTypedKeysOwnFieldsText) {
  struct Case {
    const char* name;
    std::optional<FocusedText> first, later;
    std::optional<std::string> flushed;
  };
  const Case cases[] = {
      {"the keys' field", testing::field_of("aaa", kAppPid), testing::field_of("aaa", kAppPid), "aaa"},
      {"another application's element", testing::field_of("Send order", 200, "button"),
       testing::field_of("Send order", 200, "button"), std::nullopt},
      {"an element that names no application", FocusedText{"aaa"}, FocusedText{"aaa"}, std::nullopt},
      {"the focus news caught up with the keys", testing::field_of("x", kAppPid, "previous field"),
       testing::field_of("aaa", kAppPid, "field-2"), "aaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.a11y->focused = c.first;
    fresh.type(1);
    fresh.a11y->focused = c.later;
    fresh.type(2);
    fresh.click(5, 5);
    ASSERT_EQ(fresh.flushes.size(), 1u);
    EXPECT_EQ(fresh.flushes[0].text, "aaa");
    EXPECT_EQ(fresh.flushes[0].field ? std::optional<std::string>(fresh.flushes[0].field->text) : std::nullopt,
              c.flushed);
  }
}

// Once any reading of the run's field says it is a password field, the
// flush is told so, whatever the last reading was.
TEST_F(EventRules, APasswordFieldMasksTheWholeRun) {
  struct Case {
    const char* name;
    FocusedText reading;
    bool backspace;
  };
  const Case cases[] = {
      {"a password field that shows no text", testing::field_of("", kAppPid, "pw", true), false},
      {"a backspace that then reads nothing", testing::field_of("\u2022\u2022", kAppPid, "pw", true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.a11y->focused = c.reading;
    fresh.type(3);
    fresh.a11y->focused.reset();
    if (c.backspace) fresh.processor().on_key(fresh.key_of("Back", 0x08));
    fresh.click(5, 5);
    ASSERT_EQ(fresh.flushes.size(), 1u);
    EXPECT_EQ(fresh.flushes[0].secrecy, Secrecy::password);
    EXPECT_EQ(fresh.flushes[0].text, kPasswordMask);
  }
}

// A loaded machine handles keys late: by then the focus may have moved to
// the next field, a password field or a button. Each run is credited to the
// field that had the focus when its keys were pressed, as the focus changes
// heard tell it.
TEST_F(EventRules, KeysHandledLateGoToTheFieldThatHadTheFocusWhenTheyWerePressed) {
  const platform::MonoTime t0 = sim.clock().now();
  auto at = [&](int ms) { return t0 + milliseconds(ms); };
  auto change = [&](FocusedText field, int ms) {
    field.since = at(ms);
    a11y->changes.push_back(field);
    a11y->focused = std::move(field);
  };
  auto press = [&](double x, int ms) {
    MouseEvent down = mouse(x, 100);
    down.time = at(ms);
    MouseEvent up = down;
    up.up = true;
    processor().on_mouse(down);
    processor().on_mouse(up);
  };
  // The phone field, clicked at 0 ms: its news came 20 ms later, its keys at
  // 100 to 220 ms. The click on the password field at 400 ms moved the focus
  // at 430 ms, and the click on the button at 900 ms at 930 ms: every key is
  // handled only after the focus moved on.
  change(testing::field_of("aaa", kAppPid, "phone"), 20);
  press(100, 0);
  change(testing::field_of("", kAppPid, "password", true), 430);
  wait(1000);
  for (int ms : {100, 160, 220}) processor().on_key(key_a(at(ms)));
  press(500, 400);
  change(testing::field_of("Send order", kAppPid, "button"), 930);
  for (int ms : {500, 560}) processor().on_key(key_a(at(ms)));
  press(800, 900);

  ASSERT_EQ(flushes.size(), 2u);
  ASSERT_TRUE(flushes[0].field);
  EXPECT_EQ(flushes[0].field->element, "phone");
  EXPECT_EQ(flushes[0].text, "aaa");
  EXPECT_EQ(flushes[0].secrecy, Secrecy::none);
  ASSERT_TRUE(flushes[1].field);
  EXPECT_EQ(flushes[1].field->element, "password");
  EXPECT_EQ(flushes[1].secrecy, Secrecy::password);
}

// The news of the press that began a run can come after its first key: the
// element focused before that press (here a password field) was left by it
// and does not name the run's field; it was read during the run, though,
// and the run is masked (the safe side: the press may not have moved the
// focus at all).
TEST_F(EventRules, TheFieldLeftByThePressThatBeganTheRunIsNotItsFieldButMasksIt) {
  const platform::MonoTime t0 = sim.clock().now();
  FocusedText password = testing::field_of("", kAppPid, "password", true);
  password.since = t0 - milliseconds(500);
  FocusedText name = testing::field_of("aa", kAppPid, "name");
  name.since = t0 + milliseconds(150);
  a11y->changes = {password, name};
  a11y->focused = name;
  MouseEvent down = mouse(100, 100);
  processor().on_mouse(down);
  down.up = true;
  processor().on_mouse(down);
  for (int ms : {100, 130}) processor().on_key(key_a(t0 + milliseconds(ms)));
  wait(400);
  click(600, 100);

  ASSERT_EQ(flushes.size(), 1u);
  ASSERT_TRUE(flushes[0].field);
  EXPECT_EQ(flushes[0].field->element, "name");
  EXPECT_EQ(flushes[0].secrecy, Secrecy::password);
}

// A flush no input ended looks at the focus only up to the run's last key:
// a page that moves the focus on by itself afterwards (to a "remember me"
// box) has not moved the keys there.
TEST_F(EventRules, FlushesWithoutAnEndingInputKeepTheFieldOfTheLastKey) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> flush;
  };
  const Case cases[] = {
      {"idle", [](Rig& r) { r.wait(1501), r.tick(); }},
      {"window change", [](Rig& r) { r.wait(600), r.sim.set_foreground(2), r.tick(); }},
      {"pause or end", [](Rig& r) { r.processor().exit_by_running_flag(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    FocusedText name = testing::field_of("aa", kAppPid, "name");
    name.since = fresh.sim.clock().now() - milliseconds(300);
    fresh.a11y->changes = {name};
    fresh.a11y->focused = name;
    fresh.type(2);
    fresh.wait(300);
    FocusedText remember = testing::field_of("Remember me", kAppPid, "remember");
    remember.since = fresh.sim.clock().now();
    fresh.a11y->changes.push_back(remember);
    fresh.a11y->focused = remember;
    c.flush(fresh);

    ASSERT_EQ(fresh.flushes.size(), 1u);
    ASSERT_TRUE(fresh.flushes[0].field);
    EXPECT_EQ(fresh.flushes[0].field->element, "name");
    EXPECT_EQ(fresh.flushes[0].field->text, "aa");
  }
}

// Text an input method commits after the keys is the run's last input: the
// flush looks at the focus up to the commit.
TEST_F(EventRules, AFlushLooksAtTheFocusUpToTheRunsLastCommit) {
  auto focus_moves_to = [&](FocusedText field) {
    field.since = sim.clock().now();
    a11y->changes.push_back(field);
    a11y->focused = std::move(field);
  };
  focus_moves_to(testing::field_of("a", kAppPid, "name"));
  type(1);
  wait(100);
  focus_moves_to(testing::field_of("你好", kAppPid, "composed"));
  wait(100);
  ime->composing_now = true;
  processor().check_ime();
  ime->composing_now = false;
  ime->committed = "你好";
  processor().check_ime();
  wait(300);
  focus_moves_to(testing::field_of("Remember me", kAppPid, "remember"));
  wait(1501);
  tick();

  ASSERT_EQ(flushes.size(), 1u);
  ASSERT_TRUE(flushes[0].field);
  EXPECT_EQ(flushes[0].field->element, "composed");
}

// A browser that joins the accessibility bus during the run: its password
// field was read as the focus was, before any focus change was heard; what
// is heard later (the page taking the focus) does not unmask the run.
TEST_F(EventRules, APasswordReadBeforeAnyFocusChangeWasHeardStaysMasked) {
  a11y->focused = testing::field_of("", kAppPid, "password", true);
  type(3);
  FocusedText page = testing::field_of("Sign in", kAppPid, "document");
  page.since = sim.clock().now();
  a11y->changes = {page};
  a11y->focused = page;
  type(2);
  wait(100);
  click(600, 100);

  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].secrecy, Secrecy::password);
}

// Whether a run is secret does not hang on which field it is credited to:
// a password reading of another application (a sandboxed one, whose window
// names another process), or of a field read as a password field in an
// earlier run (its "show password" toggle makes it read as text now),
// masks it all the same.
TEST_F(EventRules, PasswordReadingsMaskWhateverFieldTheRunIsCreditedTo) {
  struct Case {
    const char* name;
    FocusedText earlier;  // the focus while the first run was typed
    FocusedText later;    // the focus while the second run was typed
    Secrecy second;
  };
  const Case cases[] = {
      {"another application's password field", testing::field_of("", 300, "pw", true),
       testing::field_of("", 300, "pw", true), Secrecy::password},
      {"the password field shown as text", testing::field_of("", kAppPid, "pw", true),
       testing::field_of("aaaaa", kAppPid, "pw"), Secrecy::password},
      {"another field after the password field", testing::field_of("", kAppPid, "pw", true),
       testing::field_of("aa", kAppPid, "user"), Secrecy::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.a11y->focused = c.earlier;
    fresh.type(3);
    fresh.click(5, 5);
    fresh.a11y->focused = c.later;
    fresh.type(2);
    fresh.click(5, 5);
    ASSERT_EQ(fresh.flushes.size(), 2u);
    EXPECT_EQ(fresh.flushes[0].secrecy, Secrecy::password);
    EXPECT_EQ(fresh.flushes[1].secrecy, c.second);
    EXPECT_EQ(fresh.flushes[1].text, c.second == Secrecy::none ? "aa" : kPasswordMask);
  }
}

// A resumed recording runs another event thread: what the paused one
// learnt (the password field, the notice given) still holds.
TEST_F(EventRules, WhatARecordingLearntOfItsSecretsOutlastsAPause) {
  auto secrets = std::make_shared<RecordingSecrets>();
  std::vector<Secrecy> secrecy;
  std::size_t told = 0;
  for (const FocusedText& focused :
       {testing::field_of("", kAppPid, "pw", true), testing::field_of("aaaaa", kAppPid, "pw")}) {
    Rig run;
    run.secrets = secrets;
    run.sim.set_process(kAppPid, "/usr/lib/chromium/chromium");
    run.a11y->focused = focused;
    run.type(2);
    run.click(5, 5);
    run.a11y->focused.reset();
    // Not the password's text, which would be known as one.
    run.type(3);
    run.click(5, 5);
    for (const auto& flush : run.flushes) secrecy.push_back(flush.secrecy);
    told += run.told.size();
  }
  EXPECT_EQ(secrecy,
            (std::vector<Secrecy>{Secrecy::password, Secrecy::possibly, Secrecy::password, Secrecy::possibly}));
  EXPECT_EQ(told, 1u);
}

// A browser started before the recording exposes no element: what is typed
// into it may be a password. It is masked, and the user told once why and
// how to avoid it. A browser is told by its name or, under any name, by the
// engine it maps.
TEST_F(EventRules, TypingIntoABrowserThatExposesNoFieldsIsMaskedAndTheUserToldOnce) {
  struct Case {
    const char* name;
    const char* executable;
    std::vector<std::string> mapped;
    std::optional<FocusedText> focused;
    Secrecy secrecy;
    std::size_t told;
  };
  const Case cases[] = {
      {"a browser without fields", "/usr/lib/chromium/chromium", {}, std::nullopt, Secrecy::possibly, 1},
      {"a browser with its fields",
       "/usr/lib/chromium/chromium",
       {},
       testing::field_of("aa", kAppPid),
       Secrecy::none,
       0},
      {"another program without fields", "/usr/bin/editor", {"/usr/lib/libc.so.6"}, std::nullopt, Secrecy::none, 0},
      {"a Chromium linked under another name",
       "/home/u/bin/webview",
       {"/home/u/bin/webview", "/usr/lib/chromium/icudtl.dat", "/usr/lib/chromium/resources.pak"},
       std::nullopt,
       Secrecy::possibly,
       1},
      {"an application built on Chromium",
       "/opt/Notes/notes",
       {"/opt/Notes/icudtl.dat"},
       std::nullopt,
       Secrecy::possibly,
       1},
      {"an application built on Chromium, with its fields",
       "/opt/Notes/notes",
       {"/opt/Notes/icudtl.dat"},
       testing::field_of("aa", kAppPid),
       Secrecy::none,
       0},
      {"a Gecko application", "/usr/lib/mail/mail", {"/usr/lib/mail/libxul.so"}, std::nullopt, Secrecy::possibly, 1},
      {"a program of ICU's own data",
       "/usr/bin/editor",
       {"/usr/lib/x86_64-linux-gnu/libicudata.so.72"},
       std::nullopt,
       Secrecy::none,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.sim.set_process(kAppPid, c.executable);
    fresh.sim.set_mapped_files(kAppPid, c.mapped);
    fresh.a11y->focused = c.focused;
    for (int run = 0; run < 2; ++run) {
      fresh.type(2);
      fresh.click(5, 5);
    }
    ASSERT_EQ(fresh.flushes.size(), 2u);
    for (const auto& flush : fresh.flushes) EXPECT_EQ(flush.secrecy, c.secrecy);
    ASSERT_EQ(fresh.told.size(), c.told);
    if (c.told) {
      EXPECT_NE(fresh.told[0].find("开始录制之后再启动浏览器"), std::string::npos);
    }
  }
}

// A terminal's tty, read with the keys, tells a password prompt from the
// shell's prompt: the password is masked, the command after it kept whole,
// and the keys of a program that shows them nowhere are not kept. Each tty
// mode holds while its run's keys are read and changes before the next run,
// as a prompt ends with its Enter.
TEST_F(EventRules, ATerminalsSilentPromptMasksItsRunAndTheShellsCommandStays) {
  using platform::TtyMode;
  const TtyMode silent_prompt{.canonical = true, .echo = false},
      shell_editor{.canonical = false, .echo = false, .shell_in_front = true},
      ssh_session{.canonical = false, .echo = false, .shell_in_front = false};
  struct Case {
    const char* name;
    TtyMode tty;
    Secrecy secrecy;
  };
  const Case cases[] = {
      {"read -s, sudo", silent_prompt, Secrecy::password},
      {"the shell's own prompt", shell_editor, Secrecy::none},
      {"an ssh session in a terminal without accessible text", ssh_session, Secrecy::unshown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A recording of its own: a text once masked stays a password for the
    // rest of its recording.
    Rig rig;
    rig.sim.set_terminal_ttys(kAppPid, {c.tty});
    rig.type(3);
    rig.sim.set_terminal_ttys(kAppPid, {shell_editor});
    rig.click(5, 5);
    ASSERT_EQ(rig.flushes.size(), 1u);
    EXPECT_EQ(rig.flushes.back().secrecy, c.secrecy);
    EXPECT_EQ(rig.flushes.back().text, c.secrecy == Secrecy::none ? "aaa" : kPasswordMask);
  }
}

// The typing step's place is the press that put the focus into its field,
// not the press that ends the run; a press in another application, or one
// the Tab key moved on from, is no such press. The last press in the keys'
// window stays known through such keys, for a field that tells no box.
TEST_F(EventRules, TypingKeepsThePressThatFocusedItsField) {
  struct Case {
    const char* name;
    std::uint32_t press_pid;
    bool tab_after_press;
    // The step's point without a box: the press into the field, else the
    // last press in the keys' window.
    std::optional<platform::Point> point;
  };
  const Case cases[] = {
      {"the press into the field", kAppPid, false, platform::Point{300, 400}},
      {"a press in another application", 200, false, std::nullopt},
      {"Tab moved on since", kAppPid, true, platform::Point{300, 400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.sim.set_process(200, "/usr/bin/other");
    MouseEvent down = fresh.mouse(300, 400, false, "left", c.press_pid);
    down.fg_window = c.press_pid == kAppPid ? 1 : 3;
    fresh.processor().on_mouse(down);
    down.up = true;
    fresh.processor().on_mouse(down);
    if (c.tab_after_press) fresh.processor().on_key(fresh.key_of("KeyTab", 0x09));
    fresh.type(3);
    fresh.click(300, 600);
    ASSERT_FALSE(fresh.flushes.empty());
    EXPECT_EQ(fresh.flushes.back().click, c.point);
  }
}

TEST_F(EventRules, LoopStopsOnceTheStepListIsPoisoned) {
  try {
    auto held = steps->lock();
    throw std::runtime_error("a worker failed while holding the list");
  } catch (const std::runtime_error&) {
  }
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto [mouse_tx, mouse_rx] = make_channel<MouseEvent>();
  auto [key_tx, key_rx] = make_channel<KeyMessage>();
  auto [frame_tx, frame_rx] = make_frame_channel();
  mouse_tx.send(mouse(5, 5));
  ::testing::internal::CaptureStderr();
  run_event_thread(platform, EventThreadArgs{testing::run_shared(), running, std::move(mouse_rx), std::move(key_rx),
                                             std::move(frame_rx), steps, false, std::nullopt, nullptr});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[BG] event thread exiting"), std::string::npos);
  EXPECT_TRUE(running->load());  // it ended by itself
}

// A clock whose pauses clear the running flag after a number of passes.
class StoppingClock : public platform::Clock {
 public:
  StoppingClock(std::shared_ptr<platform::Clock> inner, std::shared_ptr<std::atomic<bool>> running, int passes)
      : inner_(std::move(inner)), running_(std::move(running)), passes_(passes) {}
  platform::MonoTime now() override { return inner_->now(); }
  std::uint64_t unix_ms() override { return inner_->unix_ms(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    inner_->sleep_for(d);
    ++pauses;
    if (pauses >= passes_) running_->store(false);
  }
  int pauses = 0;

 private:
  std::shared_ptr<platform::Clock> inner_;
  std::shared_ptr<std::atomic<bool>> running_;
  int passes_;
};

TEST_F(EventRules, LoopWorksOffQueuedInputBeforeItsFirstPauseAndFlushesAtTheEnd) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto clock = std::make_shared<StoppingClock>(platform.clock, running, 1);
  platform.clock = clock;
  auto [mouse_tx, mouse_rx] = make_channel<MouseEvent>();
  auto [key_tx, key_rx] = make_channel<KeyMessage>();
  auto [frame_tx, frame_rx] = make_frame_channel();
  for (int i = 0; i < 3; ++i)
    frame_tx.send(TimedFrame{ScreenFrame{SimPlatform::solid(4, 4, 0xFF000000), 0, 0}, sim.clock().now()});
  mouse_tx.send(mouse(5, 5));
  mouse_tx.send(mouse(5, 5, true));
  KeyEvent key;
  key.key = "KeyA";
  key.vk = 0x41;
  key.fg_pid = kAppPid;
  key.time = sim.clock().now();  // typed after the click, stamped with it
  key_tx.send(key);
  key_tx.send(KeyReleased{key.time});

  std::size_t frames_seen = 0;
  StepBuilders b;
  b.click = [&](double, double, platform::MonoTime, const FrameRing& ring, bool, const std::string&,
                const std::optional<std::string>&, std::optional<platform::WindowId>) -> std::optional<RecordedStep> {
    frames_seen = ring.size();
    RecordedStep s;
    s.id = "c";
    s.action_type = "click";
    return s;
  };
  b.flush_key = [&](std::optional<std::string> title, CapturedSteps&, TypingDecision decision,
                    std::optional<std::string>, const FrameRing&, platform::MonoTime, bool) {
    flushes.push_back({std::move(decision.text), std::move(title), std::nullopt, std::nullopt, false});
  };
  b.capture_key_before = [](const std::string&, std::optional<std::string>&) {};

  ::testing::internal::CaptureStderr();
  run_event_thread(platform,
                   EventThreadArgs{testing::run_shared(), running, std::move(mouse_rx), std::move(key_rx),
                                   std::move(frame_rx), steps, false, std::nullopt, nullptr},
                   b);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // One input a pass (the press, the release, the key, its release); the
  // pass that finds nothing is the only one to pause, which stops the loop.
  EXPECT_EQ(clock->pauses, 1);
  EXPECT_EQ(frames_seen, 3u);
  EXPECT_EQ(step_ids(), std::vector<std::string>{"c"});
  ASSERT_EQ(flushes.size(), 1u);
  EXPECT_EQ(flushes[0].text, "a");
  EXPECT_EQ(flushes[0].title, "");  // the key came with no window
  EXPECT_NE(log.find("[BG] typing step: the window of its keys is unknown"), std::string::npos);
  EXPECT_LT(log.find("[BG] event thread started"), log.find("[BG] running flag cleared, exiting"));
  EXPECT_NE(log.find("[BG] event thread exiting"), std::string::npos);
}

TEST_F(EventRules, LoopEndsWhenTheMouseChannelIsGoneAndDropsTheText) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto [frame_tx, frame_rx] = make_frame_channel();
  auto [key_tx, key_rx] = make_channel<KeyMessage>();
  auto [mouse_tx, mouse_rx] = make_channel<MouseEvent>();
  KeyEvent key;
  key.key = "KeyA";
  key.vk = 0x41;
  key.fg_pid = kAppPid;
  key.time = sim.clock().now();
  key_tx.send(key);
  {
    auto last_sender = std::move(mouse_tx);
    last_sender.send(mouse(5, 5));
  }
  StepBuilders b;
  b.flush_key = [&](std::optional<std::string>, CapturedSteps&, TypingDecision decision, std::optional<std::string>,
                    const FrameRing&, platform::MonoTime, bool) {
    flushes.push_back({std::move(decision.text), std::nullopt, std::nullopt, std::nullopt, false});
  };
  b.capture_key_before = [](const std::string&, std::optional<std::string>&) {};
  b.click = [](double, double, platform::MonoTime, const FrameRing&, bool, const std::string&,
               const std::optional<std::string>&,
               std::optional<platform::WindowId>) -> std::optional<RecordedStep> { return std::nullopt; };
  ::testing::internal::CaptureStderr();
  run_event_thread(platform,
                   EventThreadArgs{testing::run_shared(), running, std::move(mouse_rx), std::move(key_rx),
                                   std::move(frame_rx), steps, false, std::nullopt, nullptr},
                   b);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The press (stamped with the key, the earlier sent) came first, then the
  // key; the next pass found the mouse channel gone, and the typed "a"
  // makes no step.
  EXPECT_NE(log.find("[BG] mouse channel disconnected\n[BG] event thread exiting"), std::string::npos);
  EXPECT_TRUE(flushes.empty());
}

// A click step that takes 500 ms to build while the user goes on: the keys
// typed after click A and before click B come between them, however the two
// channels fill meanwhile.
TEST_F(EventRules, LoopTakesBothChannelsInTheOrderOfTheirStamps) {
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto clock = std::make_shared<StoppingClock>(platform.clock, running, 1);
  platform.clock = clock;
  auto [mouse_tx, mouse_rx] = make_channel<MouseEvent>();
  auto [key_tx, key_rx] = make_channel<KeyMessage>();
  auto [frame_tx, frame_rx] = make_frame_channel();
  const platform::MonoTime t0 = sim.clock().now();
  auto at = [&](int ms) { return t0 + milliseconds(ms); };
  auto press = [&](double x, int ms, bool up) {
    MouseEvent e = mouse(x, 10, up);
    e.time = at(ms);
    mouse_tx.send(e);
  };
  press(10, 0, false);
  press(10, 40, true);
  int ms = 100;
  for (std::uint32_t vk : {0x41u, 0x42u, 0x43u}) {
    KeyEvent key;
    key.key = std::string("Key") + char(vk);
    key.vk = vk;
    key.fg_pid = kAppPid;
    key.time = at(ms);
    key_tx.send(key);
    key_tx.send(KeyReleased{at(ms + 30)});
    ms += 100;
  }
  press(300, 600, false);
  press(300, 640, true);

  std::vector<std::string> order;
  StepBuilders b;
  b.click = [&](double x, double, platform::MonoTime, const FrameRing&, bool, const std::string&,
                const std::optional<std::string>&, std::optional<platform::WindowId>) -> std::optional<RecordedStep> {
    sim.clock().advance(milliseconds(500));
    order.push_back("click " + std::to_string(int(x)));
    RecordedStep s;
    s.id = order.back();
    s.action_type = "click";
    return s;
  };
  b.flush_key = [&](std::optional<std::string>, CapturedSteps&, TypingDecision decision, std::optional<std::string>,
                    const FrameRing&, platform::MonoTime, bool) { order.push_back("type " + decision.text); };
  b.capture_key_before = [](const std::string&, std::optional<std::string>&) {};
  run_event_thread(platform,
                   EventThreadArgs{testing::run_shared(), running, std::move(mouse_rx), std::move(key_rx),
                                   std::move(frame_rx), steps, false, std::nullopt, nullptr},
                   b);
  EXPECT_EQ(order, (std::vector<std::string>{"click 10", "type abc", "click 300"}));
}

// A focus whose reading runs `on_read` first.
class SlowFocus : public testing::FocusFake {
 public:
  std::optional<platform::FocusedText> focused_text() override {
    if (on_read) on_read();
    return FocusFake::focused_text();
  }
  std::function<void()> on_read;
};

// A reading of the focused field that takes long (a toolkit building its
// accessibility tree the first time it is asked, or an input method's late
// answer) while the user types on at 80 ms a key: neither the time the
// event thread lost nor a stop that came meanwhile cuts the run. The keys
// typed before the stop are the run's, whenever the thread gets to them.
TEST_F(EventRules, ASlowReadingNeitherEndsNorCutsTheTypingRun) {
  struct Case {
    const char* name;
    bool stop_during_the_read;
  };
  for (const auto& c : {Case{"the keys go on", false}, Case{"the stop comes meanwhile", true}}) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto clock = std::make_shared<StoppingClock>(fresh.platform.clock, running, 1);
    fresh.platform.clock = clock;
    auto slow = std::make_shared<SlowFocus>();
    slow->focused = testing::field_of("", kAppPid);
    slow->on_read = [&, done = false]() mutable {
      if (std::exchange(done, true)) return;
      fresh.sim.clock().advance(milliseconds(2500));
      if (c.stop_during_the_read) running->store(false);
    };
    fresh.platform.accessibility = slow;
    auto [mouse_tx, mouse_rx] = make_channel<MouseEvent>();
    auto [key_tx, key_rx] = make_channel<KeyMessage>();
    auto [frame_tx, frame_rx] = make_frame_channel();
    const platform::MonoTime t0 = fresh.sim.clock().now();
    for (int i = 0; i < 6; ++i) {
      key_tx.send(fresh.key_a(t0 + milliseconds(80 * i)));
      key_tx.send(KeyReleased{t0 + milliseconds(80 * i + 30)});
    }
    std::vector<std::string> texts;
    StepBuilders b;
    b.flush_key = [&](std::optional<std::string>, CapturedSteps&, TypingDecision decision, std::optional<std::string>,
                      const FrameRing&, platform::MonoTime, bool) { texts.push_back(decision.text); };
    b.capture_key_before = [](const std::string&, std::optional<std::string>&) {};
    ::testing::internal::CaptureStderr();
    run_event_thread(fresh.platform,
                     EventThreadArgs{testing::run_shared(), running, std::move(mouse_rx), std::move(key_rx),
                                     std::move(frame_rx), fresh.steps, false, std::nullopt, nullptr},
                     b);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(texts, std::vector<std::string>{"aaaaaa"});
    EXPECT_EQ(log.find("idle flush"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace sarvik::recorder
