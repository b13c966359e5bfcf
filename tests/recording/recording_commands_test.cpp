#include "recording/recording_commands.h"
#include "db/database.h"
#include "db/settings_store.h"
#include "support/derived_files.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "session_fixture.h"

namespace sarvik::recording {
namespace {

// The session drives the recorder's records throughout.
using namespace recorder;

using testing::idle_recorder;
using testing::make_step;
using testing::place_recorder;
using testing::with_recorder;

class RecordingCommandsTest : public ::testing::Test {
 protected:
  ~RecordingCommandsTest() override {
    // Ends every run still going before the platform goes.
    auto recordings = manager.lock();
    if (recordings) (*recordings)->clear();
  }

  std::string start(std::optional<std::string> target = std::nullopt) {
    auto id = start_recording(services, manager, false, target);
    EXPECT_TRUE(id.ok()) << id.error();
    return id ? *id : "";
  }
  std::size_t recorder_count() { return (*manager.lock())->size(); }
  RecordingState state_of(const std::string& id) {
    return with_recorder(manager, id, [](Recorder& r) { return r.state; });
  }

  platform::SimPlatform sim = testing::sim_on_real_clock();
  RecordingServices services{sim.platform(), sarvik::testing::temp_screenshot_store(), {}};
  RecordingManager manager;
};

TEST_F(RecordingCommandsTest, StartRunsThreadsAndASecondStartReturnsTheActiveId) {
  const std::uint64_t generation = services.shared.generation->current();
  const std::string id = start();
  EXPECT_EQ(services.shared.generation->current(), generation + 1);
  with_recorder(manager, id, [](Recorder& r) {
    EXPECT_EQ(r.state, RecordingState::Recording);
    ASSERT_TRUE(r.running);
    EXPECT_TRUE(r.running->load());
    EXPECT_TRUE(r.event_thread);
    EXPECT_TRUE(r.captured_steps);
  });
  EXPECT_EQ(start(), id);
  ASSERT_TRUE(pause_recording(services, manager, id).ok());
  EXPECT_EQ(start(), id);
  EXPECT_EQ(recorder_count(), 1u);
  EXPECT_EQ(services.shared.generation->current(), generation + 1);
}

// Input the session cannot show (no RECORD or XInput, a Wayland session):
// the start fails with the reason and leaves nothing behind, and a later
// start where the input can be seen works.
TEST_F(RecordingCommandsTest, StartWithoutUsableInputFailsWithItsText) {
  sim.set_hook_error("X 服务器既没有 RECORD 扩展，也没有 XInput 扩展");
  auto id = start_recording(services, manager, false, std::nullopt);
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error(), "无法读取键盘和鼠标输入，录制没有开始：X 服务器既没有 RECORD 扩展，也没有 XInput 扩展");
  EXPECT_EQ(recorder_count(), 0u);
  sim.set_hook_error(std::nullopt);
  const std::string started = start();
  EXPECT_EQ(state_of(started), RecordingState::Recording);
}

// Counts the warm-up's questions; the focused element never offers text, so
// the warm-up keeps asking until it is stopped.
class CountingAccessibility : public platform::Accessibility {
 public:
  explicit CountingAccessibility(std::shared_ptr<platform::Accessibility> inner) : inner_(std::move(inner)) {}
  bool text_pattern_available() override {
    ++asks;
    return false;
  }
  std::optional<platform::FocusedText> focused_text() override { return inner_->focused_text(); }
  std::optional<std::string> document_text() override { return inner_->document_text(); }
  std::optional<std::vector<platform::SelectedRange>> selection() override { return inner_->selection(); }
  decltype(std::declval<platform::Accessibility&>().focused_element_rect()) focused_element_rect() override {
    return inner_->focused_element_rect();
  }
  std::optional<platform::ElementAtPoint> element_at(platform::Point point, platform::ProcessId pid) override {
    return inner_->element_at(point, pid);
  }
  void rest() override { ++rests; }
  std::atomic<int> asks{0};
  std::atomic<int> rests{0};

 private:
  std::shared_ptr<platform::Accessibility> inner_;
};

// The program's libraries are torn down right after the services go, so no
// warm-up may still be asking the display then.
TEST(RecordingServicesEnd, NoWarmUpAsksOnceTheServicesAreGone) {
  platform::SimPlatform sim = testing::sim_on_real_clock();
  platform::Platform counted = sim.platform();
  auto counting = std::make_shared<CountingAccessibility>(counted.accessibility);
  counted.accessibility = counting;
  {
    RecordingServices services{counted, sarvik::testing::temp_screenshot_store(), {}};
    RecordingManager manager;
    auto id = start_recording(services, manager, false, std::nullopt);
    ASSERT_TRUE(id.ok()) << id.error();
    while (counting->asks.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(cancel_recording(services, manager, *id).ok());
  }
  const int asked = counting->asks.load();
  // Two of the warm-up's intervals.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(counting->asks.load(), asked);
}

// Once a recording has ended nothing keeps watching the desktop for it: its
// warm-up asks no more and the accessibility backend is told to rest (the
// helper process would otherwise go on asking new applications every second).
TEST(RecordingServicesEnd, TheEndOfARecordingStopsItsWarmUpAndLetsAccessibilityRest) {
  platform::SimPlatform sim = testing::sim_on_real_clock();
  platform::Platform counted = sim.platform();
  auto counting = std::make_shared<CountingAccessibility>(counted.accessibility);
  counted.accessibility = counting;
  RecordingServices services{counted, sarvik::testing::temp_screenshot_store(), {}};
  RecordingManager manager;
  auto id = start_recording(services, manager, false, std::nullopt);
  ASSERT_TRUE(id.ok()) << id.error();
  while (counting->asks.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(counting->rests.load(), 0);
  ASSERT_TRUE(cancel_recording(services, manager, *id).ok());
  EXPECT_EQ(counting->rests.load(), 1);
  const int asked = counting->asks.load();
  // Two of the warm-up's intervals.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(counting->asks.load(), asked);
  // The next recording warms up again.
  auto next = start_recording(services, manager, false, std::nullopt);
  ASSERT_TRUE(next.ok()) << next.error();
  while (counting->asks.load() == asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(cancel_recording(services, manager, *next).ok());
}

// A session accessibility switch the test sets and reads, which counts its
// settings.
class SwitchAccessibility : public CountingAccessibility {
 public:
  SwitchAccessibility(std::shared_ptr<platform::Accessibility> inner, std::optional<bool> on)
      : CountingAccessibility(std::move(inner)), on_(on) {}
  std::optional<bool> session_accessibility() override {
    std::lock_guard<std::mutex> held(mutex_);
    return on_;
  }
  bool set_session_accessibility(bool on) override {
    std::lock_guard<std::mutex> held(mutex_);
    ++sets;
    if (!on_) return false;
    on_ = on;
    return true;
  }
  int sets = 0;

 private:
  std::mutex mutex_;
  std::optional<bool> on_;
};

// Browsers expose their fields only while the session's accessibility is on:
// a recording switches it on and its end (cancel, or the services going with
// the program) sets back what it found. A switch on already, or one that can't
// be read, is left as it is.
TEST(RecordingServicesAccessibility, OnWhileRecordingAndRestoredAfter) {
  struct Case {
    std::optional<bool> before;
    bool end_by_cancel;
    std::optional<bool> during;
    int sets;
  };
  const Case cases[] = {
      {false, true, true, 2},
      {false, false, true, 2},
      {true, true, true, 0},
      {std::nullopt, true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "before " << (c.before ? (*c.before ? "on" : "off") : "unreadable")
                                      << (c.end_by_cancel ? ", cancelled" : ", services gone"));
    platform::SimPlatform sim = testing::sim_on_real_clock();
    platform::Platform p = sim.platform();
    auto a11y = std::make_shared<SwitchAccessibility>(p.accessibility, c.before);
    p.accessibility = a11y;
    {
      RecordingServices services{p, sarvik::testing::temp_screenshot_store(), {}};
      RecordingManager manager;
      auto id = start_recording(services, manager, false, std::nullopt);
      ASSERT_TRUE(id.ok()) << id.error();
      EXPECT_EQ(a11y->session_accessibility(), c.during);
      // A second start returns the active recording and changes nothing.
      ASSERT_TRUE(start_recording(services, manager, false, std::nullopt).ok());
      if (c.end_by_cancel) {
        ASSERT_TRUE(cancel_recording(services, manager, *id).ok());
      } else {
        (*manager.lock())->clear();
      }
    }
    EXPECT_EQ(a11y->session_accessibility(), c.before);
    EXPECT_EQ(a11y->sets, c.sets);
  }
}

// A program that dies while recording can't set the switch back; the mark it
// left in the database file lets the next start do it. A switch the user set
// on, with no mark, is theirs.
TEST(RecordingServicesAccessibility, TheNextStartSetsBackASwitchADeadRunLeftOn) {
  struct Case {
    bool marked;
    bool on_at_start;
    bool on_after;
  };
  const Case cases[] = {{true, true, false}, {true, false, false}, {false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.marked ? "marked" : "unmarked") << ", " << (c.on_at_start ? "on" : "off"));
    sarvik::testing::TempDir tmp;
    const auto file = tmp / "sarvik.db";
    platform::SimPlatform sim = testing::sim_on_real_clock();
    platform::Platform p = sim.platform();
    auto a11y = std::make_shared<SwitchAccessibility>(p.accessibility, false);
    p.accessibility = a11y;
    if (c.marked) {
      {
        RecordingServices run{p, sarvik::testing::temp_screenshot_store(), file};
        RecordingManager manager;
        ASSERT_TRUE(start_recording(run, manager, false, std::nullopt).ok());
        EXPECT_EQ(db::read_setting_direct(file, "session_accessibility_held"), "1");
        (*manager.lock())->clear();
      }
      EXPECT_EQ(db::read_setting_direct(file, "session_accessibility_held"), "0");
      // What a run that died while recording leaves: the switch on, the mark.
      a11y->set_session_accessibility(true);
      auto conn = db::open_database(file);
      ASSERT_TRUE(conn.ok()) << conn.error();
      ASSERT_TRUE(db::write_setting(*conn, "session_accessibility_held", "1").ok());
    }
    a11y->set_session_accessibility(c.on_at_start);
    RecordingServices next{p, sarvik::testing::temp_screenshot_store(), file};
    next.restore_session_accessibility_left_on();
    EXPECT_EQ(a11y->session_accessibility(), c.on_after);
    EXPECT_NE(db::read_setting_direct(file, "session_accessibility_held"), "1");
  }
}

TEST_F(RecordingCommandsTest, SimultaneousStartsMakeOneRecording) {
  std::string ids[2];
  std::thread a([&] { ids[0] = start(); });
  std::thread b([&] { ids[1] = start(); });
  a.join();
  b.join();
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(recorder_count(), 1u);
}

TEST_F(RecordingCommandsTest, BlankTargetRecordsEverythingAndAGivenOneIsKeptExactly) {
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"   ", std::nullopt},
      {"\t\u3000", std::nullopt},
      {"notepad.exe ", "notepad.exe "},
  };
  for (const auto& [given, want] : cases) {
    const std::string id = start(given);
    EXPECT_EQ(with_recorder(manager, id, [](Recorder& r) { return r.target_app; }), want) << given.value_or("null");
    ASSERT_TRUE(cancel_recording(services, manager, id).ok());
  }
}

TEST_F(RecordingCommandsTest, WrongStatesAreRefusedAndChangeNothing) {
  const std::string id = start();
  EXPECT_EQ(resume_recording(services, manager, id).error(), "Cannot resume recording from state Recording");
  ASSERT_TRUE(pause_recording(services, manager, id).ok());
  EXPECT_FALSE(with_recorder(manager, id, [](Recorder& r) { return r.running->load(); }));
  EXPECT_EQ(pause_recording(services, manager, id).error(), "Cannot pause recording from state Paused");
  EXPECT_EQ(state_of(id), RecordingState::Paused);
  EXPECT_EQ(
      mark_screenshot_step(services, manager, id, "t", 1, 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt)
          .error(),
      "Cannot push step while recording state is Paused");
  ASSERT_TRUE(resume_recording(services, manager, id).ok());
  with_recorder(manager, id, [](Recorder& r) {
    EXPECT_EQ(r.state, RecordingState::Recording);
    EXPECT_TRUE(r.running->load());
    EXPECT_TRUE(r.event_thread);
  });
}

TEST_F(RecordingCommandsTest, UnknownIdIsNotFound) {
  const std::string want = "Recording nope not found";
  EXPECT_EQ(pause_recording(services, manager, "nope").error(), want);
  EXPECT_EQ(resume_recording(services, manager, "nope").error(), want);
  EXPECT_EQ(cancel_recording(services, manager, "nope").error(), want);
  EXPECT_EQ(mark_screenshot_step(services, manager, "nope", "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt)
                .error(),
            want);
}

TEST_F(RecordingCommandsTest, ResumeMovesTheCapturedStepsAfterTheEarlierOnes) {
  Recorder recorder = idle_recorder("r", RecordingState::Paused);
  for (int i = 0; i < 3; ++i) {
    recorder.steps.push_back(make_step("click", "earlier " + std::to_string(i)));
    renumber_drained_steps(recorder.steps, 0);
  }
  recorder.captured_steps = std::make_shared<CapturedSteps>();
  auto old_list = recorder.captured_steps;
  for (int i = 0; i < 5; ++i) (*old_list->lock())->push_back(make_step("type", "captured " + std::to_string(i)));
  place_recorder(manager, std::move(recorder));

  ASSERT_TRUE(resume_recording(services, manager, "r").ok());
  with_recorder(manager, "r", [&](Recorder& r) {
    ASSERT_EQ(r.steps.size(), 8u);
    for (std::int32_t i = 0; i < 8; ++i) {
      EXPECT_EQ(r.steps[i].order_index, i);
      EXPECT_EQ(r.steps[i].step_number, i + 1);
    }
    EXPECT_EQ(r.steps[3].title, "captured 0");
    ASSERT_TRUE(r.captured_steps);
    EXPECT_NE(r.captured_steps, old_list);
    EXPECT_TRUE((*r.captured_steps->lock())->empty());
  });
}

// A key step's worker still finishing its step when the user pauses: pause
// waits for it, so its edit is not made to a list resume has moved already.
TEST_F(RecordingCommandsTest, PauseWaitsForTheLastWorkers) {
  const std::string id = start();
  auto list = with_recorder(manager, id, [](Recorder& r) { return r.captured_steps; });
  RecordedStep step = make_step("hotkey", "复制");
  const std::string step_id = step.id;
  (*list->lock())->push_back(std::move(step));
  ASSERT_TRUE(spawn_worker("slow", services.workers_of(id), [list, step_id] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    update_step(*list, step_id, [](RecordedStep& s) { s.description = "已复制"; });
  }));
  ASSERT_TRUE(pause_recording(services, manager, id).ok());
  EXPECT_EQ(services.workers_of(id)->running(), 0u);
  ASSERT_TRUE(resume_recording(services, manager, id).ok());
  with_recorder(manager, id, [](Recorder& r) {
    ASSERT_EQ(r.steps.size(), 1u);
    EXPECT_EQ(r.steps[0].description, "已复制");
  });
}

// A marked step may name no file kept of a picture; nothing is added then.
TEST_F(RecordingCommandsTest, MarkRefusesAFileKeptOfAPicture) {
  const std::string id = start();
  for (const auto& f :
       sarvik::testing::write_derived_files(*services.shared.screenshots, "click_1000_1.jpg", "\xFF\xD8\xFF")) {
    EXPECT_FALSE(mark_screenshot_step(services, manager, id, "t", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, f.path.string(), std::nullopt)
                     .ok())
        << f.what;
    EXPECT_FALSE(mark_screenshot_step(services, manager, id, "t", std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, f.path.string())
                     .ok())
        << f.what;
  }
  with_recorder(manager, id, [](Recorder& r) { EXPECT_TRUE(r.steps.empty()); });
  ASSERT_TRUE(cancel_recording(services, manager, id).ok());
}

TEST_F(RecordingCommandsTest, CancelStopsTheRunFromAnyStateAndDiscardsTheSteps) {
  const std::string id = start();
  ASSERT_TRUE(mark_screenshot_step(services, manager, id, "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, std::nullopt)
                  .ok());
  auto running = with_recorder(manager, id, [](Recorder& r) { return r.running; });
  ASSERT_TRUE(cancel_recording(services, manager, id).ok());
  EXPECT_FALSE(running->load());
  with_recorder(manager, id, [](Recorder& r) {
    EXPECT_EQ(r.state, RecordingState::Cancelled);
    EXPECT_TRUE(r.steps.empty());
    EXPECT_FALSE(r.event_thread);
    EXPECT_FALSE(r.captured_steps);
  });
  place_recorder(manager, idle_recorder("done", RecordingState::Completed));
  for (const char* other : {"done", id.c_str()}) {
    EXPECT_TRUE(cancel_recording(services, manager, other).ok()) << other;
    EXPECT_EQ(state_of(other), RecordingState::Cancelled);
  }
}

TEST_F(RecordingCommandsTest, ActiveRecordingIgnoresEndedOnes) {
  EXPECT_EQ(*get_active_recording(manager), nullptr);
  place_recorder(manager, idle_recorder("gone", RecordingState::Cancelled));
  place_recorder(manager, idle_recorder("stored?", RecordingState::Completed));
  EXPECT_EQ(*get_active_recording(manager), nullptr);
  const std::string id = start();
  EXPECT_NE(id, "gone");
  EXPECT_EQ(json::write(*get_active_recording(manager)), R"({"id":")" + id + R"(","is_paused":false})");
  ASSERT_TRUE(pause_recording(services, manager, id).ok());
  EXPECT_EQ(json::write(*get_active_recording(manager)), R"({"id":")" + id + R"(","is_paused":true})");
}

TEST_F(RecordingCommandsTest, MarkedStepsCountOnlyTheRecordersOwnStepsAndStopAtTheLimit) {
  const std::string id = start();
  with_recorder(manager, id, [](Recorder& r) {
    (*r.captured_steps->lock())->push_back(make_step("click", "captured"));
    r.steps.push_back(make_step("click", "earlier"));
  });
  ASSERT_TRUE(mark_screenshot_step(services, manager, id, "标记", 3, 4, std::nullopt, std::string("说明"),
                                   std::string("/s.jpg"), std::string("/a.jpg"))
                  .ok());
  with_recorder(manager, id, [](Recorder& r) {
    ASSERT_EQ(r.steps.size(), 2u);
    const RecordedStep& s = r.steps[1];
    EXPECT_EQ(s.order_index, 1);
    EXPECT_EQ(s.step_number, 2);
    EXPECT_EQ(s.action_type, "screenshot");
    EXPECT_EQ(s.description, "说明");
    EXPECT_EQ(s.after_screenshot_path, "/a.jpg");
    EXPECT_GT(s.timestamp, 0u);
    while (r.steps.size() < kMaxStepsPerRun) r.steps.push_back(make_step("click", "filler"));
  });
  EXPECT_EQ(mark_screenshot_step(services, manager, id, "t", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt)
                .error(),
            "录制步骤数已达上限（200 步），请结束本次录制");
}

TEST_F(RecordingCommandsTest, PoisonedManagerAnswersTheLockText) {
  try {
    auto recordings = manager.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(start_recording(services, manager, false, std::nullopt).error(), kPoisonedLockText);
  EXPECT_EQ(get_active_recording(manager).error(), kPoisonedLockText);
  EXPECT_EQ(cancel_recording(services, manager, "x").error(), kPoisonedLockText);
}

}  // namespace
}  // namespace sarvik::recording
