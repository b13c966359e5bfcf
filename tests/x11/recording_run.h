#pragma once
// One run of a recording on a real display: the input observer, the
// continuous capture and the event thread, started together and stopped as
// pause and finish stop them.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "platform/platform.h"
#include "recorder/builders/workers.h"
#include "recorder/input/hooks.h"
#include "recorder/pictures/capture.h"
#include "recorder/recordings.h"
#include "recorder/rules/event_thread.h"
#include "support/screenshots.h"

namespace sarvik::testing {

// Which input the run leaves out, as the user chose at the start.
struct RunFilters {
  bool record_self = false;
  std::optional<std::string> target_app;
};

class RecordingRun {
 public:
  explicit RecordingRun(platform::Platform platform, std::shared_ptr<recorder::WorkerTracker> workers = nullptr,
                        RunFilters filters = {})
      : platform_(std::move(platform)),
        workers_(workers ? std::move(workers) : std::make_shared<recorder::WorkerTracker>()),
        observer_(platform_) {
    auto [key_tx, key_rx] = make_channel<recorder::KeyMessage>();
    auto [mouse_tx, mouse_rx] = make_channel<recorder::MouseEvent>();
    auto [frame_tx, frame_rx] = recorder::make_frame_channel();
    auto ime = observer_.start_hook_thread(std::move(key_tx), std::move(mouse_tx), running_);
    capture_ = std::thread([this, frames = std::move(frame_tx)]() mutable {
      recorder::run_continuous_capture(platform_, running_, std::move(frames), recorder::kCaptureInterval,
                                       std::nullopt);
    });
    events_ =
        std::thread([this, args = recorder::EventThreadArgs{
                               recorder::RecorderShared{
                                   temp_screenshot_store(), {}, std::make_shared<recorder::RecordingGeneration>(), {}},
                               running_, std::move(mouse_rx), std::move(key_rx), std::move(frame_rx), steps_,
                               filters.record_self, std::move(filters.target_app), workers_,
                               std::move(ime)}]() mutable { recorder::run_event_thread(platform_, std::move(args)); });
    // Input sent from here on is seen; a step whose moment comes before the
    // ring's first frame takes a picture of its own.
    (void)observer_.wait_installed(std::chrono::seconds(60));
  }
  ~RecordingRun() { stop(); }
  RecordingRun(const RecordingRun&) = delete;
  RecordingRun& operator=(const RecordingRun&) = delete;

  // Clears the running flag and waits for the event and capture threads,
  // and for the workers the run's steps started: one still taking its
  // picture when the test ends would find the test's X server gone.
  void stop() {
    running_->store(false);
    if (events_.joinable()) events_.join();
    if (capture_.joinable()) capture_.join();
    (void)workers_->wait_for_idle(std::chrono::seconds(60));
  }

  std::vector<recorder::RecordedStep> steps() { return **steps_->lock(); }

  // Polls the captured steps until `done` holds for them or `timeout` passed,
  // so a slow machine (or a sanitizer build) gets the time it needs.
  bool wait_for(const std::function<bool(const std::vector<recorder::RecordedStep>&)>& done,
                std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (done(steps())) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  platform::Platform platform_;
  std::shared_ptr<recorder::WorkerTracker> workers_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<recorder::CapturedSteps> steps_ = std::make_shared<recorder::CapturedSteps>();
  recorder::InputObserver observer_;
  std::thread capture_;
  std::thread events_;
};

}  // namespace sarvik::testing
