#include "app/shell/program_end.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <ostream>
#include <thread>

#include "core/guard.h"
#include "recording/finish.h"

namespace sarvik::shell {

struct EndDeadline::State {
  std::mutex mutex;
  std::condition_variable dropped;
  bool done = false;
  std::thread watchdog;
};

EndDeadline::EndDeadline(std::chrono::milliseconds limit, std::ostream& log) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.watchdog = spawn_thread("end-deadline", [&state, &log, limit] {
    std::unique_lock<std::mutex> held(state.mutex);
    if (state.dropped.wait_for(held, limit, [&] { return state.done; })) return;
    log << "[shutdown] not ended within " << limit.count() << " ms; ending anyway\n" << std::flush;
    ::_exit(1);
  });
}

EndDeadline::~EndDeadline() {
  {
    std::lock_guard<std::mutex> held(state_->mutex);
    state_->done = true;
  }
  state_->dropped.notify_all();
  if (state_->watchdog.joinable()) state_->watchdog.join();
}

EndOfRecording finish_active_recording(recording::RecordingServices& services, recorder::RecordingManager& manager,
                                       db::DbState& db, std::ostream& log, std::chrono::milliseconds limit) {
  auto active = recording::get_active_recording(manager);
  if (!active || !active->is_object() || !(*active)["id"].is_string()) return EndOfRecording::none;
  const std::string id = (*active)["id"].get<std::string>();
  log << "[shutdown] finishing recording " << id << " before the program ends\n" << std::flush;

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog = spawn_thread("end-watchdog", [&] {
    std::unique_lock<std::mutex> held(mutex);
    if (finished.wait_for(held, limit, [&] { return done; })) return;
    log << "[shutdown] recording " << id << " not stored within " << limit.count() << " ms; ending anyway\n"
        << std::flush;
    ::_exit(1);
  });
  auto result = recording::finish_recording(services, manager, db, id);
  {
    std::lock_guard<std::mutex> held(mutex);
    done = true;
  }
  finished.notify_all();
  watchdog.join();
  if (!result) {
    log << "[shutdown] recording " << id << " could not be stored: " << result.error() << "\n" << std::flush;
    return EndOfRecording::failed;
  }
  log << "[shutdown] recording " << id << " stored\n" << std::flush;
  return EndOfRecording::stored;
}

}  // namespace sarvik::shell
