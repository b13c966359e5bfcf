// One recording from start to the stored rows, on the simulated desktop with
// the real event thread and step builders.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "editor/commands.h"
#include "editor/merge.h"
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
    db.emplace(std::move(conn).value(), sarvik::testing::temp_screenshot_store());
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
  RecordingServices services{sim.platform(), sarvik::testing::temp_screenshot_store(), {}};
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

}  // namespace
}  // namespace sarvik::recording
