#pragma once
// The commands that drive a recording: start, pause, resume, cancel, the
// active recording and marked screenshot steps. Every run of a recording has
// three threads (input observer, continuous capture, event thread); they are
// started here and all stop on the run's cleared flag.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/channel.h"
#include "core/json_write.h"
#include "core/result.h"
#include "db/database.h"
#include "platform/platform.h"
#include "recorder/builders/workers.h"
#include "recorder/input/hooks.h"
#include "recorder/pictures/capture.h"
#include "recorder/recordings.h"

namespace sarvik::recording {

// What the commands need besides the manager: the platform the run threads
// use, the program's one input observer and what the runs share with the
// program (the screenshot store, the database file, the generation counter).
// Built once by the application.
class RecordingServices {
 public:
  RecordingServices(platform::Platform platform, std::shared_ptr<db::ScreenshotStore> screenshots,
                    std::filesystem::path db_file);
  // Stops and joins the warm-up threads: none may still be asking the
  // display while the program's libraries are torn down at its exit. A
  // session accessibility still held is released.
  ~RecordingServices();
  RecordingServices(const RecordingServices&) = delete;
  RecordingServices& operator=(const RecordingServices&) = delete;

  // Probes accessibility for a new run on a thread of these services.
  void start_a11y_warmup();
  // A recording has ended (finished or cancelled): its warm-ups stop, and so
  // does what watches the desktop for accessibility, until the next run asks.
  void rest_accessibility();

  // While a recording lasts the session's accessibility is on, so that
  // browsers and toolkits expose their fields (a password field is known by
  // its role); a switch that was off is set off again when it ends.
  void hold_session_accessibility();
  void release_session_accessibility();
  // A switch these services set on is marked in the database file until it
  // is set back, so a program that died while recording leaves no session
  // with accessibility on for good: the next start sets a marked switch off.
  void restore_session_accessibility_left_on();

  // The workers a recording's key steps started, which pause and finish wait
  // for so that no worker edits a list that has been drained already.
  std::shared_ptr<recorder::WorkerTracker> workers_of(const std::string& recording_id);
  void forget_workers(const std::string& recording_id);

  platform::Platform platform;
  std::shared_ptr<recorder::InputObserver> observer;
  recorder::RecorderShared shared;

 private:
  std::mutex workers_mutex_;
  std::unordered_map<std::string, std::shared_ptr<recorder::WorkerTracker>> workers_;

  struct Warmup {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex a11y_switch_mutex_;
  bool a11y_switched_on_ = false;  // by these services, to be switched off again

  std::atomic<bool> warmup_stop_{false};
  std::mutex warmups_mutex_;
  std::vector<Warmup> warmups_;
};

// The id of the new recording, or of the one already Recording or Paused.
Result<std::string> start_recording(RecordingServices& services, recorder::RecordingManager& manager, bool record_self,
                                    const std::optional<std::string>& target_window);
Result<void> pause_recording(RecordingServices& services, recorder::RecordingManager& manager, const std::string& id);
Result<void> resume_recording(RecordingServices& services, recorder::RecordingManager& manager, const std::string& id);
Result<void> cancel_recording(RecordingServices& services, recorder::RecordingManager& manager, const std::string& id);
// The same, then the store's pictures no one names go, the cancelled
// recording's among them.
Result<void> cancel_recording(RecordingServices& services, recorder::RecordingManager& manager, db::DbState& db,
                              const std::string& id);
// {"id", "is_paused"} of the recording that is Recording or Paused, or null.
Result<json::OrderedValue> get_active_recording(recorder::RecordingManager& manager);
// Nothing when `id` is a recording held by the manager or stored; else
// "Recording {id} not found". Takes the two locks one after the other.
Result<void> recording_known(recorder::RecordingManager& manager, db::DbState& db, const std::string& id);
Result<void> mark_screenshot_step(RecordingServices& services, recorder::RecordingManager& manager,
                                  const std::string& id, std::string title, std::optional<std::int32_t> x,
                                  std::optional<std::int32_t> y, std::optional<std::string> action_type,
                                  std::optional<std::string> text, std::optional<std::string> screenshot_path,
                                  std::optional<std::string> after_screenshot_path);

// Starts the run's event thread over the three receivers, the run's
// input-method watch and what the recording learnt of its secrets.
std::thread spawn_event_thread(const RecordingServices& services, std::shared_ptr<std::atomic<bool>> running,
                               Receiver<recorder::MouseEvent> mouse, Receiver<recorder::KeyMessage> keyboard,
                               Receiver<recorder::TimedFrame> frames,
                               std::shared_ptr<recorder::CapturedSteps> captured_steps, bool record_self,
                               std::optional<std::string> target_app, std::shared_ptr<recorder::WorkerTracker> workers,
                               std::shared_ptr<platform::ImeWatch> ime,
                               std::shared_ptr<recorder::RecordingSecrets> secrets);

// Waits, at most kWorkerDrainTimeout, for the workers to end; `tag` begins
// the line that tells of those that did not.
void wait_for_workers(recorder::WorkerTracker& workers, std::string_view tag);

}  // namespace sarvik::recording
