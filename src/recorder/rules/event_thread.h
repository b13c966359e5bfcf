#pragma once
// The event thread: one per run of a recording. It polls the frame, mouse
// and keyboard channels and lets an EventProcessor turn what it reads into
// steps, until the running flag clears or an input channel is gone.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "core/channel.h"
#include "platform/platform.h"
#include "recorder/input/hooks.h"
#include "recorder/pictures/capture.h"
#include "recorder/recordings.h"
#include "recorder/rules/event_state.h"

namespace sarvik::recorder {

struct EventThreadArgs {
  RecorderShared shared;
  std::shared_ptr<std::atomic<bool>> running;
  Receiver<MouseEvent> mouse;
  Receiver<KeyMessage> keyboard;
  Receiver<TimedFrame> frames;
  std::shared_ptr<CapturedSteps> captured_steps;
  bool record_self = false;
  std::optional<std::string> target_app;
  std::shared_ptr<WorkerTracker> workers;  // may be null
  // The run's input-method watch (InputObserver::start_hook_thread); null:
  // the thread opens one of its own.
  std::shared_ptr<platform::ImeWatch> ime = nullptr;
  // The recording's secrets so far; null: the thread keeps its own.
  std::shared_ptr<RecordingSecrets> secrets = nullptr;
};

// The thread's body. Every pass takes all frames, then one mouse event or
// key message, whichever the hooks stamped first, then the idle checks; a
// pass that found no input ends with a pause on the platform's clock. `builders` left empty are the
// real step builders.
void run_event_thread(const platform::Platform& platform, EventThreadArgs args, StepBuilders builders = {});

}  // namespace sarvik::recorder
