#include "recorder/workers.h"

#include <iostream>
#include <system_error>
#include <utility>

#include "core/guard.h"

namespace sarvik::recorder {

WorkerTracker::Token::Token(std::shared_ptr<WorkerTracker> tracker) : tracker_(std::move(tracker)) {
  if (tracker_) tracker_->enter();
}

WorkerTracker::Token& WorkerTracker::Token::operator=(Token&& other) noexcept {
  if (this != &other) {
    release();
    tracker_ = std::move(other.tracker_);
  }
  return *this;
}

WorkerTracker::Token::~Token() { release(); }

void WorkerTracker::Token::release() {
  if (tracker_) std::exchange(tracker_, nullptr)->leave();
}

void WorkerTracker::enter() {
  std::lock_guard<std::mutex> held(mutex_);
  ++running_;
}

void WorkerTracker::leave() {
  std::lock_guard<std::mutex> held(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

bool WorkerTracker::wait_for_idle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> held(mutex_);
  return idle_.wait_for(held, timeout, [&] { return running_ == 0; });
}

std::size_t WorkerTracker::running() const {
  std::lock_guard<std::mutex> held(mutex_);
  return running_;
}

bool spawn_worker(std::string name, const std::shared_ptr<WorkerTracker>& tracker, std::function<void()> body) {
  // Counted before the thread exists, so a wait that starts right after this
  // call already sees it.
  auto token = std::make_shared<WorkerTracker::Token>(tracker);
  try {
    spawn_thread(name, [token, body = std::move(body)]() mutable {
      body();
      // The count drops only once the body's captures are gone too.
      body = nullptr;
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    std::cerr << "[BG] worker thread " << name << " not started: " << e.what() << '\n';
    return false;
  }
}

bool update_step(CapturedSteps& steps, std::string_view id, const std::function<void(RecordedStep&)>& change) {
  auto guard = steps.lock();
  if (!guard) return false;
  for (RecordedStep& step : **guard) {
    if (step.id == id) {
      change(step);
      return true;
    }
  }
  return false;
}

WorkerServices default_worker_services(const platform::Platform& platform) {
  WorkerServices s;
  s.read_clipboard_text = [clipboard = platform.clipboard]() -> std::optional<std::string> {
    if (!clipboard) return std::nullopt;
    return clipboard->read_text();
  };
  s.selected_text = [] { return std::optional<std::string>(); };
  s.selection_rect_verified = [](std::optional<std::string_view>) { return std::optional<PixelRect>(); };
  s.wait_selection_rect = [](std::uint32_t, std::uint64_t, std::string_view) { return std::optional<PixelRect>(); };
  s.focused_rect_in_frame = [](std::int32_t, std::int32_t, std::int32_t, std::int32_t) {
    return std::optional<PixelRect>();
  };
  s.sel_highlight = [](const Image&) { return std::optional<PixelRect>(); };
  s.find_recent_selection = [](std::string_view, std::uint64_t) { return std::optional<PixelRect>(); };
  s.locate = [](const std::filesystem::path&, std::string_view) { return std::optional<PixelRect>(); };
  return s;
}

}  // namespace sarvik::recorder
