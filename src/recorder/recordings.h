#pragma once
// The recorder's shared records: the registry of running recordings, one
// recording with its state machine, the captured step, and what every run
// shares with the program (the screenshot store, the database file and the
// generation counter that tells late workers their recording is gone).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/json_write.h"
#include "core/poisonable.h"
#include "core/result.h"
#include "db/screenshot_store.h"
#include "db/steps_table.h"
#include "recorder/rules/secrecy.h"

namespace sarvik::recorder {

enum class RecordingState : std::uint8_t { Idle = 0, Recording = 1, Paused = 2, Completed = 3, Cancelled = 4 };

std::string_view state_name(RecordingState state);

// A captured step: the row it is stored as, and what only the recorder
// keeps. Its id is the recorder's own, by which workers find the step again;
// saving gives the row a new one. Its window title is always text, empty
// when none was seen.
struct RecordedStep : db::StepRow {
  RecordedStep() {
    step_number = 1;
    window_title.emplace();
  }
  // Typed into a password field: never merged with the typing around it.
  bool password_masked = false;
};

// A run's captured steps, shared by its event thread and workers.
using CapturedSteps = Poisonable<std::vector<RecordedStep>>;

inline constexpr std::size_t kMaxStepsPerRun = 200;

class Recorder {
 public:
  Recorder(std::string id, bool record_self, std::optional<std::string> target_app);
  // Stops a run still going and waits for its event thread.
  ~Recorder();
  Recorder(Recorder&&) = default;
  Recorder& operator=(Recorder&&) = delete;

  std::string id;
  std::string title;
  std::vector<RecordedStep> steps;
  std::optional<std::string> target_app;
  std::optional<std::thread> event_thread;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<CapturedSteps> captured_steps;
  bool record_self = false;
  RecordingState state = RecordingState::Idle;
  // Keeps the store's sweeps off the pictures of steps not saved yet.
  db::ScreenshotStore::Hold pictures;
  // Ends with the recording: what one learnt of its secrets is no other's.
  std::shared_ptr<RecordingSecrets> secrets = std::make_shared<RecordingSecrets>();

  Result<void> start();
  // Stops the run and waits for its event thread, then Paused.
  Result<void> pause_recording_guard();
  Result<void> resume();
  Result<void> finish();
  void cancel();
  Result<void> push_step_guard(RecordedStep step);

  // Clears the running flag and hands over the event thread, if any.
  std::optional<std::thread> stop_run();
};

// The shared state `recordingManager`: the running recordings by id.
class RecordingManager {
 public:
  using Map = std::unordered_map<std::string, Recorder>;
  Result<Poisonable<Map>::Guard> lock() { return recordings_.lock(); }

 private:
  Poisonable<Map> recordings_;
};

// Bumped once per new recording, read by workers that must give up when
// their recording has been replaced.
class RecordingGeneration {
 public:
  std::uint64_t current() const { return value_.load(); }
  // The new value.
  std::uint64_t bump() { return value_.fetch_add(1) + 1; }

 private:
  std::atomic<std::uint64_t> value_{0};
};

// What every run's builders and workers share with the program besides the
// platform. The recording services own it; the pointers are shared, since a
// worker may outlast the services at the end of the program.
struct RecorderShared {
  // Where the step pictures are written.
  std::shared_ptr<db::ScreenshotStore> screenshots;
  // The database file, for the one setting a click reads on its own
  // connection (the spreadsheet name box); empty: none is read.
  std::filesystem::path db_file;
  std::shared_ptr<RecordingGeneration> generation;
  // Tells the user something the recording did that they should know of
  // (a desktop notice); empty: only the log says it.
  std::function<void(std::string_view text)> tell_user;
};

RecordedStep new_marked_step(std::string title, std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                             std::optional<std::string> action_type, std::optional<std::string> text,
                             std::optional<std::string> screenshot_path,
                             std::optional<std::string> after_screenshot_path, std::int32_t n, std::uint64_t timestamp);

// Numbers the steps n, n + 1, … in list order.
void renumber_drained_steps(std::vector<RecordedStep>& steps, std::int32_t n);

// The reply of get_active_recording: {"id", "is_paused"} or null.
struct ActiveRecording {
  std::string id;
  bool is_paused = false;
};
json::OrderedValue active_recording_json(const std::optional<ActiveRecording>& active);

}  // namespace sarvik::recorder
