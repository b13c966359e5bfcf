#pragma once
// A recorder world for the session tests: the simulated platform on the
// real clock (so the capture thread keeps its cadence instead of racing a
// fake clock), the services and an empty manager.

#include <memory>
#include <optional>
#include <string>

#include "platform/sim/sim_platform.h"
#include "platform/system_clock.h"
#include "recorder/recordings.h"
#include "recording/recording_commands.h"

namespace sarvik::recording::testing {

// The simulated world on the real clock, so that its hooks stamp input with
// the clock the recorder reads.
inline platform::SimPlatform sim_on_real_clock() {
  platform::SimPlatform sim(std::make_shared<platform::SystemClock>());
  sim.set_monitors({{0, 0, 32, 24, true}});
  return sim;
}

inline recorder::RecordedStep make_step(std::string action, std::string title,
                                        std::optional<std::int32_t> x = std::nullopt,
                                        std::optional<std::int32_t> y = std::nullopt, std::uint64_t timestamp = 0,
                                        std::string window_title = "") {
  recorder::RecordedStep step = recorder::new_marked_step(std::move(title), x, y, std::move(action), std::nullopt,
                                                          std::nullopt, std::nullopt, 0, timestamp);
  step.window_title = std::move(window_title);
  return step;
}

// A recorder in `state` without threads, as a run that already ended leaves it.
inline recorder::Recorder idle_recorder(const std::string& id, recorder::RecordingState state) {
  recorder::Recorder recorder(id, false, std::nullopt);
  recorder.state = state;
  return recorder;
}

inline void place_recorder(recorder::RecordingManager& manager, recorder::Recorder recorder) {
  auto recordings = manager.lock();
  std::string id = recorder.id;
  (*recordings)->emplace(std::move(id), std::move(recorder));
}

template <class F>
auto with_recorder(recorder::RecordingManager& manager, const std::string& id, F&& f) {
  auto recordings = manager.lock();
  return f((*recordings)->at(id));
}

}  // namespace sarvik::recording::testing
