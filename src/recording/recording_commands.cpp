#include "recording/recording_commands.h"

#include <iostream>
#include <system_error>

#include "core/guard.h"
#include "core/json_read.h"
#include "core/logs.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "db/database.h"
#include "db/recordings.h"
#include "db/screenshot_sweep.h"
#include "db/settings_store.h"
#include "recorder/rules/event_thread.h"
#include "recorder/text/ui_automation.h"

namespace sarvik::recording {

using recorder::a11y_warmup;
using recorder::active_recording_json;
using recorder::ActiveRecording;
using recorder::CapturedSteps;
using recorder::EventThreadArgs;
using recorder::InputObserver;
using recorder::kCaptureInterval;
using recorder::KeyMessage;
using recorder::kWorkerDrainTimeout;
using recorder::make_frame_channel;
using recorder::MouseEvent;
using recorder::new_marked_step;
using recorder::RecordedStep;
using recorder::Recorder;
using recorder::RecordingGeneration;
using recorder::RecordingManager;
using recorder::RecordingSecrets;
using recorder::RecordingState;
using recorder::renumber_drained_steps;
using recorder::run_continuous_capture;
using recorder::TimedFrame;
using recorder::WorkerTracker;

namespace {

Error not_found(const std::string& id) { return error("Recording " + json::echoed(id) + " not found"); }

bool is_active(const Recorder& recorder) {
  return recorder.state == RecordingState::Recording || recorder.state == RecordingState::Paused;
}

// A blank target means "every application"; a given one is kept exactly.
std::optional<std::string> target_of(const std::optional<std::string>& value) {
  if (!value || utf8::trim(*value).empty()) return std::nullopt;
  return value;
}

// The hook and capture threads of a new run. Neither handle is kept: both
// end by themselves once the run's flag clears.
struct RunChannels {
  Receiver<MouseEvent> mouse;
  Receiver<KeyMessage> keyboard;
  Receiver<TimedFrame> frames;
  std::shared_ptr<platform::ImeWatch> ime;  // the run's, closed when its hooks go
};

RunChannels start_input_and_capture(RecordingServices& services, const std::shared_ptr<std::atomic<bool>>& running,
                                    const std::optional<std::string>& target) {
  auto [mouse_tx, mouse_rx] = make_channel<MouseEvent>();
  auto [key_tx, key_rx] = make_channel<KeyMessage>();
  auto ime = services.observer->start_hook_thread(std::move(key_tx), std::move(mouse_tx), running);
  auto [frame_tx, frame_rx] = make_frame_channel();
  spawn_thread("capture", [platform = services.platform, running, frame_tx = std::move(frame_tx), target]() mutable {
    run_continuous_capture(platform, running, std::move(frame_tx), kCaptureInterval, target);
  }).detach();
  return {std::move(mouse_rx), std::move(key_rx), std::move(frame_rx), std::move(ime)};
}

// Installing the hooks takes a few round trips to the display server; past
// this a start goes on rather than fail on a slow machine.
constexpr std::chrono::milliseconds kHookInstallWait{5000};
const std::string kNoInputText = "无法读取键盘和鼠标输入，录制没有开始：";

// Accessibility answers slowly for the first moments of a session; probing
// early makes the first typing step's field text ready in time.
constexpr std::uint32_t kWarmupTries = 40;
constexpr std::uint32_t kWarmupIntervalMs = 500;

}  // namespace

void RecordingServices::start_a11y_warmup() {
  std::vector<Warmup> ended;
  {
    std::lock_guard<std::mutex> held(warmups_mutex_);
    // Warm-ups that have ended are joined here rather than piling up.
    for (auto it = warmups_.begin(); it != warmups_.end();)
      if (it->ended->load()) {
        ended.push_back(std::move(*it));
        it = warmups_.erase(it);
      } else {
        ++it;
      }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      warmups_.push_back({spawn_thread("a11y-warmup",
                                       [platform = platform, stop = &warmup_stop_, done] {
                                         a11y_warmup(platform, kWarmupTries, kWarmupIntervalMs, stop);
                                         done->store(true);
                                       }),
                          done});
    } catch (const std::system_error& e) {
      // The warm-up only makes the first field text come sooner.
      debug_log(std::string("a11y warmup not started: ") + e.what());
    }
  }
  for (auto& w : ended) w.thread.join();
}

namespace {

// The settings row that marks a session switch set on by a recording.
constexpr const char* kA11yHeldKey = "session_accessibility_held";

// Without a database file (tests of the services alone) there is nothing to
// mark; a mark that can't be written costs only the repair after a crash.
void mark_session_accessibility(const std::filesystem::path& db_file, bool held) {
  if (db_file.empty()) return;
  auto conn = db::open_database(db_file);
  Result<void> written = conn ? db::write_setting(*conn, kA11yHeldKey, held ? "1" : "0") : error(conn.error());
  if (!written) log(held ? "start" : "finish", "session accessibility mark not written: " + written.error());
}

}  // namespace

RecordingServices::~RecordingServices() {
  warmup_stop_.store(true);
  for (auto& w : warmups_) w.thread.join();
  release_session_accessibility();
}

void RecordingServices::rest_accessibility() {
  {
    // A warm-up still asking would start the accessibility helper again.
    std::lock_guard<std::mutex> held(warmups_mutex_);
    warmup_stop_.store(true);
    for (auto& w : warmups_) w.thread.join();
    warmups_.clear();
    warmup_stop_.store(false);
  }
  if (platform.accessibility) platform.accessibility->rest();
}

void RecordingServices::hold_session_accessibility() {
  if (!platform.accessibility) return;
  std::lock_guard<std::mutex> held(a11y_switch_mutex_);
  if (a11y_switched_on_) return;
  // Only a switch known to be off is set, and so set back later: one that
  // can't be read is the user's to keep.
  if (platform.accessibility->session_accessibility() != false) return;
  a11y_switched_on_ = platform.accessibility->set_session_accessibility(true);
  if (!a11y_switched_on_) return;
  log("start", "session accessibility switched on for the recording");
  mark_session_accessibility(shared.db_file, true);
}

void RecordingServices::release_session_accessibility() {
  if (!platform.accessibility) return;
  std::lock_guard<std::mutex> held(a11y_switch_mutex_);
  if (!a11y_switched_on_) return;
  a11y_switched_on_ = false;
  if (!platform.accessibility->set_session_accessibility(false))
    log("finish", "session accessibility could not be switched off again");
  mark_session_accessibility(shared.db_file, false);
}

void RecordingServices::restore_session_accessibility_left_on() {
  if (!platform.accessibility) return;
  std::lock_guard<std::mutex> held(a11y_switch_mutex_);
  if (a11y_switched_on_ || db::read_setting_direct(shared.db_file, kA11yHeldKey) != "1") return;
  if (platform.accessibility->session_accessibility() == true) {
    if (platform.accessibility->set_session_accessibility(false))
      log("start", "session accessibility left on by an ended run switched off");
    else
      log("start", "session accessibility left on by an ended run could not be switched off");
  }
  mark_session_accessibility(shared.db_file, false);
}

RecordingServices::RecordingServices(platform::Platform platform_, std::shared_ptr<db::ScreenshotStore> screenshots,
                                     std::filesystem::path db_file)
    : platform(std::move(platform_)),
      observer(std::make_shared<InputObserver>(platform)),
      shared{std::move(screenshots), std::move(db_file), std::make_shared<RecordingGeneration>(), {}} {}

std::shared_ptr<WorkerTracker> RecordingServices::workers_of(const std::string& recording_id) {
  std::lock_guard<std::mutex> held(workers_mutex_);
  auto& tracker = workers_[recording_id];
  if (!tracker) tracker = std::make_shared<WorkerTracker>();
  return tracker;
}

void RecordingServices::forget_workers(const std::string& recording_id) {
  std::lock_guard<std::mutex> held(workers_mutex_);
  workers_.erase(recording_id);
}

void wait_for_workers(WorkerTracker& workers, std::string_view tag) {
  if (!workers.wait_for_idle(kWorkerDrainTimeout))
    log(tag, std::to_string(workers.running()) + " workers still running; going on without them");
}

Result<std::string> start_recording(RecordingServices& services, RecordingManager& manager, bool record_self,
                                    const std::optional<std::string>& target_window) {
  const auto target = target_of(target_window);
  // Held from the check to the insert: a button press and the shortcut at
  // the same moment must not start two recordings.
  SARVIK_ASSIGN_OR_RETURN(auto recordings, manager.lock());
  for (const auto& [id, recorder] : *recordings) {
    if (!is_active(recorder)) continue;
    log("start", "a recording is already active (" + id + "); returning its id instead of starting a new one");
    return std::string(id);
  }
  std::string id = new_uuid_v4();
  // Started before any thread, so a refusal leaves nothing running.
  Recorder recorder(id, record_self, target);
  SARVIK_TRY(recorder.start());
  // Before any picture of the run is taken.
  recorder.pictures = services.shared.screenshots->hold();
  auto running = std::make_shared<std::atomic<bool>>(true);
  services.observer->clear_modifiers();
  RunChannels channels = start_input_and_capture(services, running, target);
  // A recording that cannot see the input would count up and finish empty.
  if (auto installed = services.observer->wait_installed(kHookInstallWait); !installed) {
    running->store(false);
    return error(kNoInputText + installed.error());
  }
  auto captured = std::make_shared<CapturedSteps>();
  services.shared.generation->bump();
  recorder.event_thread = spawn_event_thread(services, running, std::move(channels.mouse), std::move(channels.keyboard),
                                             std::move(channels.frames), captured, record_self, target,
                                             services.workers_of(id), std::move(channels.ime), recorder.secrets);
  recorder.running = running;
  recorder.captured_steps = captured;
  services.hold_session_accessibility();
  services.start_a11y_warmup();
  recordings->emplace(id, std::move(recorder));
  return id;
}

Result<void> recording_known(RecordingManager& manager, db::DbState& db, const std::string& id) {
  {
    SARVIK_ASSIGN_OR_RETURN(auto recordings, manager.lock());
    if (recordings->count(id)) return {};
  }
  SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
  if (!db::recording_exists(*conn, id)) return not_found(id);
  return {};
}

Result<void> pause_recording(RecordingServices& services, RecordingManager& manager, const std::string& id) {
  {
    SARVIK_ASSIGN_OR_RETURN(auto recordings, manager.lock());
    auto it = recordings->find(id);
    if (it == recordings->end()) return not_found(id);
    SARVIK_TRY(it->second.pause_recording_guard());
  }
  // The workers write into the run's list, which resume moves on.
  wait_for_workers(*services.workers_of(id), "pause");
  return {};
}

Result<void> resume_recording(RecordingServices& services, RecordingManager& manager, const std::string& id) {
  std::optional<std::string> target;
  bool record_self = false;
  {
    SARVIK_ASSIGN_OR_RETURN(auto recordings, manager.lock());
    auto it = recordings->find(id);
    if (it == recordings->end()) return not_found(id);
    SARVIK_TRY(it->second.resume());
    target = target_of(it->second.target_app);
    record_self = it->second.record_self;
  }
  auto running = std::make_shared<std::atomic<bool>>(true);
  RunChannels channels = start_input_and_capture(services, running, target);

  auto locked = manager.lock();
  if (!locked) {
    running->store(false);  // the new run has nobody to report to
    return std::move(locked).take_error();
  }
  auto& recordings = *locked;
  auto it = recordings->find(id);
  if (it == recordings->end()) {
    running->store(false);
    return not_found(id);
  }
  Recorder& recorder = it->second;
  if (recorder.captured_steps) {
    if (auto list = recorder.captured_steps->lock()) {
      std::vector<RecordedStep> drained = std::move(**list);
      (*list)->clear();
      renumber_drained_steps(drained, std::int32_t(recorder.steps.size()));
      for (auto& step : drained) recorder.steps.push_back(std::move(step));
      log("resume", "drained " + std::to_string(drained.size()) +
                        " steps from previous session into recorder.steps, total now " +
                        std::to_string(recorder.steps.size()));
    }
  }
  auto captured = std::make_shared<CapturedSteps>();
  recorder.event_thread = spawn_event_thread(services, running, std::move(channels.mouse), std::move(channels.keyboard),
                                             std::move(channels.frames), captured, record_self, target,
                                             services.workers_of(id), std::move(channels.ime), recorder.secrets);
  recorder.running = running;
  recorder.captured_steps = captured;
  return {};
}

Result<void> cancel_recording(RecordingServices& services, RecordingManager& manager, const std::string& id) {
  std::optional<std::thread> thread;
  {
    SARVIK_ASSIGN_OR_RETURN(auto recordings, manager.lock());
    auto it = recordings->find(id);
    if (it == recordings->end()) return not_found(id);
    Recorder& recorder = it->second;
    thread = recorder.stop_run();
    recorder.captured_steps.reset();
    recorder.cancel();
    recorder.steps.clear();
  }
  if (thread && thread->joinable()) thread->join();
  services.forget_workers(id);
  services.release_session_accessibility();
  services.rest_accessibility();
  if (auto recordings = manager.lock(); recordings) {
    if (auto it = (*recordings)->find(id); it != (*recordings)->end()) it->second.pictures.release();
  }
  return {};
}

Result<void> cancel_recording(RecordingServices& services, RecordingManager& manager, db::DbState& db,
                              const std::string& id) {
  SARVIK_TRY(cancel_recording(services, manager, id));
  // The discarded steps' pictures are named nowhere now.
  if (auto conn = db.lock()) db::remove_unnamed_screenshots(**conn, db.screenshots());
  return {};
}

Result<json::OrderedValue> get_active_recording(RecordingManager& manager) {
  SARVIK_ASSIGN_OR_RETURN(auto recordings, manager.lock());
  for (const auto& [id, recorder] : *recordings) {
    if (is_active(recorder))
      return active_recording_json(ActiveRecording{id, recorder.state == RecordingState::Paused});
  }
  return active_recording_json(std::nullopt);
}

Result<void> mark_screenshot_step(RecordingServices& services, RecordingManager& manager, const std::string& id,
                                  std::string title, std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                                  std::optional<std::string> action_type, std::optional<std::string> text,
                                  std::optional<std::string> screenshot_path,
                                  std::optional<std::string> after_screenshot_path) {
  if (services.shared.screenshots) {
    SARVIK_TRY(services.shared.screenshots->check_step_picture("screenshotPath", screenshot_path.value_or("")));
    SARVIK_TRY(
        services.shared.screenshots->check_step_picture("afterScreenshotPath", after_screenshot_path.value_or("")));
  }
  const std::uint64_t timestamp = services.platform.clock->unix_ms();
  SARVIK_ASSIGN_OR_RETURN(auto recordings, manager.lock());
  auto it = recordings->find(id);
  if (it == recordings->end()) return not_found(id);
  Recorder& recorder = it->second;
  const auto n = std::int32_t(recorder.steps.size());
  return recorder.push_step_guard(new_marked_step(std::move(title), x, y, std::move(action_type), std::move(text),
                                                  std::move(screenshot_path), std::move(after_screenshot_path), n,
                                                  timestamp));
}

std::thread spawn_event_thread(const RecordingServices& services, std::shared_ptr<std::atomic<bool>> running,
                               Receiver<MouseEvent> mouse, Receiver<KeyMessage> keyboard, Receiver<TimedFrame> frames,
                               std::shared_ptr<CapturedSteps> captured_steps, bool record_self,
                               std::optional<std::string> target_app, std::shared_ptr<WorkerTracker> workers,
                               std::shared_ptr<platform::ImeWatch> ime, std::shared_ptr<RecordingSecrets> secrets) {
  EventThreadArgs args{services.shared,     std::move(running),    std::move(mouse),
                       std::move(keyboard), std::move(frames),     std::move(captured_steps),
                       record_self,         std::move(target_app), std::move(workers),
                       std::move(ime),      std::move(secrets)};
  return spawn_thread("event", [platform = services.platform, args = std::move(args)]() mutable {
    run_event_thread(platform, std::move(args));
  });
}

}  // namespace sarvik::recording
