#include "recorder/recordings.h"

#include <iostream>

#include "core/uuid.h"

namespace sarvik::recorder {

namespace {

Error wrong_state(const char* operation, RecordingState state) {
  return error(std::string("Cannot ") + operation + " recording from state " + std::string(state_name(state)));
}

}  // namespace

std::string_view state_name(RecordingState state) {
  switch (state) {
    case RecordingState::Idle: return "Idle";
    case RecordingState::Recording: return "Recording";
    case RecordingState::Paused: return "Paused";
    case RecordingState::Completed: return "Completed";
    case RecordingState::Cancelled: return "Cancelled";
  }
  return "Idle";
}

Recorder::Recorder(std::string id_, bool record_self_, std::optional<std::string> target_app_)
    : id(std::move(id_)), target_app(std::move(target_app_)), record_self(record_self_) {}

Recorder::~Recorder() {
  if (auto thread = stop_run(); thread && thread->joinable()) thread->join();
}

std::optional<std::thread> Recorder::stop_run() {
  if (running) running->store(false);
  std::optional<std::thread> taken = std::move(event_thread);
  event_thread.reset();
  return taken;
}

Result<void> Recorder::start() {
  if (state != RecordingState::Idle) return wrong_state("start", state);
  state = RecordingState::Recording;
  return {};
}

Result<void> Recorder::pause_recording_guard() {
  if (state != RecordingState::Recording) return wrong_state("pause", state);
  if (auto thread = stop_run()) {
    std::cerr << "[pause] waiting for event thread to exit...\n";
    // A thread that ended by a panic has been reported already.
    if (thread->joinable()) thread->join();
    std::cerr << "[pause] event thread joined\n";
  }
  state = RecordingState::Paused;
  return {};
}

Result<void> Recorder::resume() {
  if (state != RecordingState::Paused) return wrong_state("resume", state);
  state = RecordingState::Recording;
  return {};
}

Result<void> Recorder::finish() {
  if (state != RecordingState::Recording && state != RecordingState::Paused) return wrong_state("finish", state);
  state = RecordingState::Completed;
  return {};
}

void Recorder::cancel() { state = RecordingState::Cancelled; }

Result<void> Recorder::push_step_guard(RecordedStep step) {
  if (state != RecordingState::Recording)
    return error("Cannot push step while recording state is " + std::string(state_name(state)));
  if (steps.size() >= kMaxStepsPerRun)
    return error("录制步骤数已达上限（" + std::to_string(kMaxStepsPerRun) + " 步），请结束本次录制");
  steps.push_back(std::move(step));
  return {};
}

RecordedStep new_marked_step(std::string title, std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                             std::optional<std::string> action_type, std::optional<std::string> text,
                             std::optional<std::string> screenshot_path,
                             std::optional<std::string> after_screenshot_path, std::int32_t n,
                             std::uint64_t timestamp) {
  RecordedStep step;
  step.id = new_uuid_v4();
  step.action_type = action_type.value_or("screenshot");
  step.title = std::move(title);
  step.description = text.value_or("");
  step.screenshot_path = screenshot_path.value_or("");
  step.after_screenshot_path = std::move(after_screenshot_path);
  step.x = x;
  step.y = y;
  step.order_index = n;
  step.step_number = n + 1;
  step.timestamp = timestamp;
  return step;
}

void renumber_drained_steps(std::vector<RecordedStep>& steps, std::int32_t n) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].order_index = n + std::int32_t(i);
    steps[i].step_number = n + std::int32_t(i) + 1;
  }
}

json::OrderedValue active_recording_json(const std::optional<ActiveRecording>& active) {
  if (!active) return nullptr;
  json::OrderedValue out = json::OrderedValue::object();
  out["id"] = active->id;
  out["is_paused"] = active->is_paused;
  return out;
}

}  // namespace sarvik::recorder
