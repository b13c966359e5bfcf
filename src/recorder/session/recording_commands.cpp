#include "recorder/session/recording_commands.h"

namespace sarvik::recorder {

RecordingServices::RecordingServices(platform::Platform platform_)
    : platform(std::move(platform_)), observer(std::make_shared<InputObserver>(platform)) {}

Result<std::string> start_recording(RecordingServices&, RecordingManager&, bool, const std::optional<std::string>&) {
  return error("not yet");
}
Result<void> pause_recording(RecordingServices&, RecordingManager&, const std::string&) { return error("not yet"); }
Result<void> resume_recording(RecordingServices&, RecordingManager&, const std::string&) { return error("not yet"); }
Result<void> cancel_recording(RecordingManager&, const std::string&) { return error("not yet"); }
Result<json::OrderedValue> get_active_recording(RecordingManager&) { return json::OrderedValue(nullptr); }
Result<void> mark_screenshot_step(RecordingServices&, RecordingManager&, const std::string&, std::string,
                                  std::optional<std::int32_t>, std::optional<std::int32_t>, std::optional<std::string>,
                                  std::optional<std::string>, std::optional<std::string>, std::optional<std::string>) {
  return error("not yet");
}
std::thread spawn_event_thread(const RecordingServices&, std::shared_ptr<std::atomic<bool>>, Receiver<MouseEvent>,
                               Receiver<KeyMessage>, Receiver<TimedFrame>, std::shared_ptr<CapturedSteps>, bool,
                               std::optional<std::string>) {
  return {};
}

}  // namespace sarvik::recorder
