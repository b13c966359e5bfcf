#include "recorder/builders/workers.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <system_error>
#include <utility>

#include "core/guard.h"
#include "core/logs.h"
#include "recorder/text/selection_bridge.h"
#include "recorder/text/text_recognition.h"
#include "recorder/text/ui_automation.h"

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
    log("BG", "worker thread " + std::string(name) + " not started: " + e.what());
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
  s.read_clipboard_text = [platform] { return read_clipboard_text(platform); };
  s.focused_pid = [platform]() -> std::optional<platform::ProcessId> {
    auto focused = platform.accessibility->focused_text();
    if (!focused || focused->pid == 0) return std::nullopt;
    return focused->pid;
  };
  s.focused_field = [platform](platform::MonoTime when) { return read_focused_text_at(platform, when).field; };
  s.clipboard_password_hint = [platform] { return platform.clipboard->marked_as_password(); };
  s.selected_text = [platform] { return uia_selected_text(platform); };
  s.selection_rect_verified = [platform](std::optional<std::string_view> expected) {
    return uia_selection_rect_verified(platform, expected);
  };
  s.wait_selection_rect = [platform](std::uint32_t attempts, std::uint64_t interval_ms, std::string_view text) {
    return wait_selection_rect(platform, attempts, std::uint32_t(std::min<std::uint64_t>(interval_ms, UINT32_MAX)),
                               text);
  };
  s.focused_rect_in_frame = [platform](std::int32_t origin_x, std::int32_t origin_y, std::int32_t width,
                                       std::int32_t height) {
    return uia_focused_rect_in_frame(platform, origin_x, origin_y, width, height);
  };
  s.sel_highlight = [platform](const Image& picture) { return sel_highlight(platform, picture); };
  s.find_recent_selection = [clock = platform.clock](std::string_view text,
                                                     std::uint64_t max_age_ms) -> std::optional<PixelRect> {
    return find_recent_selection(text, max_age_ms, clock->now());
  };
  s.locate = [platform](const std::filesystem::path& picture, std::string_view text) {
    return locate(platform, picture, text);
  };
  return s;
}

Secrecy key_text_secrecy(const WorkerContext& context, std::string_view text, bool from_clipboard,
                         platform::MonoTime pressed_at) {
  TextFacts facts{.text = text};
  platform::Accessibility& a11y = *context.platform.accessibility;
  const std::uint64_t unanswered = a11y.unanswered();
  if (context.services.focused_field)
    for (const platform::MonoTime when : {pressed_at, context.platform.clock->now()})
      if (auto field = context.services.focused_field(when)) facts.readings.push_back(reading_of(*field));
  facts.unanswered = a11y.unanswered() > unanswered;
  if (from_clipboard && context.services.clipboard_password_hint)
    facts.password_hint = context.services.clipboard_password_hint();
  const Secrecy secrecy = context.secrets ? context.secrets->judge(facts) : text_secrecy(SecretsMemory{}, facts);
  if (secrecy == Secrecy::unanswered)
    log("BG", "key step: its text masked as possibly secret, the accessibility service answered no reading");
  return secrecy;
}

}  // namespace sarvik::recorder
