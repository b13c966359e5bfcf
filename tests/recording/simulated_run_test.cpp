// One recording from start to the stored rows, on the simulated desktop with
// the real event thread and step builders.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "db/commands.h"
#include "editor/commands.h"
#include "editor/merge.h"
#include "recorder/focus_fake.h"
#include "recording/finish.h"
#include "recording/recording_commands.h"
#include "session_fixture.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::recording {
namespace {

// The session drives the recorder's records throughout.
using namespace recorder;

using namespace std::chrono_literals;
using platform::MouseButton;
using platform::RawKeyEvent;
using platform::RawMouseEvent;

constexpr std::uint32_t kAppPid = 4242;

class SimulatedRunTest : public ::testing::Test {
 protected:
  SimulatedRunTest() {
    sim.set_process(kAppPid, "/usr/bin/notepad");
    sim.set_own_pid(1);
    sim.add_window({.id = 7, .pid = kAppPid, .title = std::string("Notepad"), .rect = {0, 0, 320, 240}});
    sim.set_foreground(7);
    sim.set_key_text(0x41, {"a", "A", false, true});
    sim.set_key_text(0x42, {"b", "B", false, true});
    // Two presses on one spot 300 ms apart are two clicks to the recorder,
    // and one double click to the merge rules afterwards.
    sim.set_double_click_time_ms(100);
    auto conn = db::open_shared_connection(tmp / "sarvik.db");
    EXPECT_TRUE(conn.ok()) << conn.error();
    db.emplace(std::move(conn).value(), store);
  }
  ~SimulatedRunTest() override {
    if (auto recordings = manager.lock()) (*recordings)->clear();
  }

  void click(std::int32_t x, std::int32_t y) {
    sim.set_cursor(platform::Point{x, y});
    sim.push_input(RawMouseEvent{.button = MouseButton::left, .up = false, .point = {x, y}});
    sim.push_input(RawMouseEvent{.button = MouseButton::left, .up = true, .point = {x, y}});
    wait_until_delivered();
  }
  void type(std::initializer_list<std::uint32_t> keys) {
    for (std::uint32_t vk : keys) {
      sim.push_input(RawKeyEvent{.vk = vk, .scan_code = 0x1E, .down = true});
      sim.push_input(RawKeyEvent{.vk = vk, .scan_code = 0x1E, .down = false});
    }
    wait_until_delivered();
  }
  void wait_until_delivered() {
    for (int i = 0; i < 500 && sim.pending_input() > 0; ++i) std::this_thread::sleep_for(10ms);
  }
  // Steps of the current run once the event thread has made `n` of them.
  std::size_t wait_for_captured(const std::string& id, std::size_t n) {
    std::size_t have = 0;
    for (int i = 0; i < 500 && have < n; ++i) {
      std::this_thread::sleep_for(10ms);
      have = with_captured(id);
    }
    return have;
  }
  std::size_t with_captured(const std::string& id) {
    return testing::with_recorder(manager, id, [](Recorder& r) { return (*r.captured_steps->lock())->size(); });
  }

  sarvik::testing::TempDir tmp;
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", (tmp / "data").string()};
  platform::SimPlatform sim = testing::sim_on_real_clock();
  // One store for the recorder and the database, as the application has.
  std::shared_ptr<db::ScreenshotStore> store = sarvik::testing::temp_screenshot_store();
  RecordingServices services{sim.platform(), store, {}};
  RecordingManager manager;
  std::optional<db::DbState> db;
};

TEST_F(SimulatedRunTest, ClicksAndTypingAcrossAPauseAreStoredAndSimplified) {
  auto started = start_recording(services, manager, false, std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string id = *started;

  click(40, 30);
  ASSERT_EQ(wait_for_captured(id, 1), 1u);
  type({0x41, 0x42});
  // Typed text becomes a step once the typing has been idle a moment.
  ASSERT_EQ(wait_for_captured(id, 2), 2u);
  ASSERT_TRUE(pause_recording(services, manager, id).ok());

  ASSERT_TRUE(resume_recording(services, manager, id).ok());
  click(200, 150);
  std::this_thread::sleep_for(300ms);
  click(200, 150);
  ASSERT_GE(wait_for_captured(id, 2), 2u);
  ASSERT_TRUE(finish_recording(manager, *db, id).ok());

  auto loaded = editor::load_recording(*db, id);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->recording.title.rfind("录制 20", 0), 0u) << loaded->recording.title;
  EXPECT_EQ(loaded->recording.app_name, "Notepad");
  EXPECT_EQ(loaded->recording.status, "completed");
  // Four steps were recorded; the rules folded the typing into the click
  // before it and the two clicks on one spot into a double click.
  ASSERT_EQ(loaded->steps.size(), 2u);
  EXPECT_EQ(loaded->steps[0].description, "ab");
  EXPECT_EQ(loaded->steps[1].title.rfind("双击", 0), 0u) << loaded->steps[1].title;
  for (const auto& step : loaded->steps) {
    EXPECT_EQ(step.window_title, "Notepad");
    if (step.action_type == "click") {
      EXPECT_TRUE(std::filesystem::exists(step.screenshot_path)) << step.title;
    }
  }
  EXPECT_TRUE(*editor::can_undo_merge(*db, id));
}

// Holds the flush of a typing run of more than one key, after its "idle
// flush" line, inside its reading of the run's focus changes until the test
// lets it go on. A key's own reading (one instant) goes through.
class FlushGate : public recorder::testing::FocusFake {
 public:
  std::optional<std::vector<platform::FocusedText>> focus_history(platform::MonoTime from,
                                                                  platform::MonoTime to) override {
    if (from == to) return std::nullopt;
    std::unique_lock<std::mutex> held(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(held, [&] { return released_; });
    return std::nullopt;
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> held(mutex_);
    return changed_.wait_for(held, 30s, [&] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> held(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// A finish that comes while the last typing is being made into its step
// waits for that step and stores it.
TEST_F(SimulatedRunTest, AFinishDuringTheLastIdleFlushStoresItsStep) {
  auto gate = std::make_shared<FlushGate>();
  platform::Platform platform = sim.platform();
  platform.accessibility = gate;
  RecordingServices gated{platform, store, {}};
  const std::string id = *start_recording(gated, manager, false, std::nullopt);
  const auto running = testing::with_recorder(manager, id, [](Recorder& r) { return r.running; });
  type({0x41, 0x42});
  ASSERT_TRUE(gate->wait_entered()) << "the typing was never flushed";

  std::optional<Result<void>> finished;
  std::thread finisher([&] { finished = finish_recording(manager, *db, id); });
  // The run is told to stop while its flush is still under way.
  for (int i = 0; i < 3000 && running->load(); ++i) std::this_thread::sleep_for(10ms);
  const bool stopped = !running->load();
  gate->release();
  finisher.join();
  ASSERT_TRUE(stopped) << "finish never stopped the run";
  ASSERT_TRUE(finished && finished->ok()) << (finished ? finished->error() : "no answer");

  auto loaded = editor::load_recording(*db, id);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  ASSERT_EQ(loaded->steps.size(), 1u);
  EXPECT_EQ(loaded->steps[0].action_type, "type");
  EXPECT_EQ(loaded->steps[0].description, "ab");
}

// Every "….jpg" name in the stored steps, undo entries and merge snapshots.
std::set<std::string> named_pictures(db::DbState& state) {
  std::set<std::string> names;
  auto conn = state.lock();
  for (const char* sql : {"SELECT screenshot_path || ' ' || annotated_path || ' ' || before_screenshot_path || ' ' || "
                          "ifnull(after_screenshot_path, '') FROM steps",
                          "SELECT payload FROM edit_history", "SELECT payload FROM step_snapshots"}) {
    auto stmt = (*conn)->prepare(sql).value();
    while (stmt.step().value()) {
      const std::string text = stmt.text(0).value();
      for (std::size_t at = text.find(".jpg"); at != std::string::npos; at = text.find(".jpg", at + 1)) {
        const std::size_t begin = text.find_last_of("/ ", at);
        names.insert(text.substr(begin + 1, at + 4 - begin - 1));
      }
    }
  }
  return names;
}

// Ten navigation and function keys with nothing typed, typing, a double
// click the recorder folds and the rules' merge at the end: the folder then
// holds only pictures the database names, and each of those is there.
TEST_F(SimulatedRunTest, TheScreenshotFolderKeepsOnlyNamedPictures) {
  namespace fs = std::filesystem;
  const fs::path folder = store->folder();
  fs::create_directories(folder);
  std::ofstream(folder / "notes.jpg") << "not the program's";
  sim.set_double_click_time_ms(500);

  auto started = start_recording(services, manager, false, std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error();
  const std::string id = *started;
  click(40, 30);
  ASSERT_EQ(wait_for_captured(id, 1), 1u);
  // Deleting another recording meanwhile leaves this one's pictures alone.
  ASSERT_TRUE(db::delete_recording(*db, "another").ok());
  std::ofstream(folder / "key_before_1000_1.jpg") << "left by a run long ago";
  type({0x41, 0x42});
  // Tab, Enter, Esc, F1 to F3 and the four arrows; the Tab flushes "ab".
  type({0x09, 0x0D, 0x1B, 0x70, 0x71, 0x72, 0x25, 0x26, 0x27, 0x28});
  click(200, 150);
  click(200, 150);
  bool doubled = false;
  for (int i = 0; i < 3000 && !doubled; ++i) {
    std::this_thread::sleep_for(10ms);
    doubled = testing::with_recorder(manager, id, [](Recorder& r) {
      auto steps = r.captured_steps->lock();
      return !(*steps)->empty() && (*steps)->back().title.starts_with("双击");
    });
  }
  ASSERT_TRUE(doubled);
  ASSERT_TRUE(finish_recording(manager, *db, id).ok());

  const std::set<std::string> named = named_pictures(*db);
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(folder)) present.insert(entry.path().filename().string());
  EXPECT_EQ(present.erase("notes.jpg"), 1u);
  EXPECT_FALSE(present.empty());
  for (const std::string& name : present) EXPECT_TRUE(named.contains(name)) << name << " is named nowhere";
  for (const std::string& name : named) EXPECT_TRUE(present.contains(name)) << name << " is gone";
}

TEST_F(SimulatedRunTest, ACancelledRecordingLeavesNoneOfItsPictures) {
  auto started = start_recording(services, manager, false, std::nullopt);
  ASSERT_TRUE(started.ok()) << started.error();
  click(40, 30);
  ASSERT_EQ(wait_for_captured(*started, 1), 1u);
  ASSERT_FALSE(std::filesystem::is_empty(store->folder()));
  ASSERT_TRUE(cancel_recording(services, manager, *db, *started).ok());
  EXPECT_TRUE(std::filesystem::is_empty(store->folder()));
}

}  // namespace
}  // namespace sarvik::recording
