#pragma once
// A simulated screen, a captured-steps list and a worker count for the tests
// of key steps and their workers. Screenshots go to a temporary data folder.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "recorder/builders/workers.h"
#include "recorder/image_helpers.h"
#include "support/temp_dir.h"

namespace sarvik::recorder::testing {

class KeyStepFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kWidth = 1000, kHeight = 800;

  KeyStepFixture() {
    sim.set_monitors({platform::Monitor{0, 0, kWidth, kHeight, true}});
    sim.set_frame_source([](const platform::Monitor& m, platform::MonoTime) {
      return platform::SimPlatform::solid(m.width, m.height, 0xFF808080);
    });
    sim.set_cursor(platform::Point{500, 400});
  }
  ~KeyStepFixture() override { tracker->wait_for_idle(std::chrono::seconds(10)); }

  WorkerContext context() { return WorkerContext{sim.platform(), shared, services, steps, tracker}; }

  void settle() { ASSERT_TRUE(tracker->wait_for_idle(std::chrono::seconds(10))); }

  std::vector<RecordedStep> snapshot() {
    auto guard = steps->lock();
    return guard ? **guard : std::vector<RecordedStep>{};
  }

  // The list holding only `step`.
  void reset_steps(RecordedStep step) {
    auto guard = steps->lock();
    (*guard)->assign(1, std::move(step));
  }

  RecordedStep& push_step(RecordedStep step) {
    auto guard = steps->lock();
    (*guard)->push_back(std::move(step));
    return (*guard)->back();
  }

  // A step as flush_shortcut leaves it, with a whole-picture crop.
  RecordedStep key_step(std::string id) {
    RecordedStep s;
    s.id = std::move(id);
    s.action_type = "hotkey";
    s.screenshot_path = s.before_screenshot_path = "key.jpg";
    s.x = kWidth / 2;
    s.y = kHeight / 2;
    s.crop_w = kWidth;
    s.crop_h = kHeight;
    return s;
  }

  void show_window(std::string title) {
    sim.add_window(platform::SimWindow{.id = 7, .pid = 42, .title = std::move(title)});
    sim.set_foreground(7);
  }

  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", dir.path().string()};
  platform::SimPlatform sim;
  RecorderShared shared = run_shared();
  WorkerServices services;  // every member empty: nothing found
  std::shared_ptr<CapturedSteps> steps = std::make_shared<CapturedSteps>();
  std::shared_ptr<WorkerTracker> tracker = std::make_shared<WorkerTracker>();
};

}  // namespace sarvik::recorder::testing
