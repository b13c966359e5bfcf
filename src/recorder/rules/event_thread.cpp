#include "recorder/rules/event_thread.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>
#include <variant>

#include "core/logs.h"
#include "db/screenshot_store.h"
#include "recorder/apps/process_identity.h"
#include "recorder/builders/click_step.h"
#include "recorder/builders/drag_scroll_step.h"
#include "recorder/builders/typing_step.h"
#include "recorder/input/keys.h"
#include "recorder/rules/key_handling.h"
#include "recorder/text/ui_automation.h"

namespace sarvik::recorder {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr nanoseconds kIdleFlushAfter = milliseconds(1500);
constexpr nanoseconds kWindowChangeQuiet = milliseconds(500);
constexpr std::int64_t kWheelGapMs = 400;
constexpr std::int64_t kWheelTimeoutMs = 401;
constexpr std::int64_t kScrollThreshold = 100;
constexpr double kDragThresholdPx = 8.0;
constexpr double kDoubleClickDistancePx = 8.0;
constexpr std::uint32_t kDefaultDoubleClickMs = 500;
constexpr nanoseconds kPassPause = milliseconds(50);
// How long a stopped run may take to work off the input its hooks delivered
// before the stop; past this the rest is left out and the log says so.
constexpr nanoseconds kStopWorkOffLimit = std::chrono::seconds(10);
constexpr int kMaxCommitsPerPass = 16;

// Whole milliseconds, rounded down.
std::int64_t whole_ms(nanoseconds elapsed) { return std::chrono::floor<milliseconds>(elapsed).count(); }

std::string number_text(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

std::string one_decimal(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string byte_count(std::size_t n) { return "(" + std::to_string(n) + " bytes)"; }

std::string title_text(const std::optional<std::string>& title) { return title ? one_line(*title) : "(none)"; }

StepBuilders with_real_builders(StepBuilders builders, const platform::Platform& platform, const RecorderShared& shared,
                                const std::shared_ptr<RecordingSecrets>& secrets) {
  if (!builders.click)
    builders.click = [platform, shared, secrets](double x, double y, MonoTime press_time, const FrameRing& frames,
                                                 bool is_double, const std::string& button,
                                                 const std::optional<std::string>& window_title,
                                                 std::optional<platform::WindowId> window) {
      return record_click_step(platform, shared, x, y, press_time, frames, is_double, button, window_title, window,
                               write_jpeg, secrets.get());
    };
  if (!builders.drag)
    builders.drag = [platform, shared](double press_x, double press_y, double release_x, double release_y,
                                       MonoTime release_time, const FrameRing& frames,
                                       const std::optional<std::string>& window_title) {
      return record_drag_step(platform, shared, press_x, press_y, release_x, release_y, release_time, frames,
                              window_title);
    };
  if (!builders.scroll)
    builders.scroll = [platform, shared](std::int32_t delta, double x, double y, CapturedSteps& steps,
                                         const FrameRing& frames) {
      record_scroll_step(platform, shared, delta, x, y, steps, frames);
    };
  if (!builders.flush_key)
    builders.flush_key = [platform, shared](std::optional<std::string> title, CapturedSteps& steps,
                                            TypingDecision decision, std::optional<std::string> before,
                                            const FrameRing& frames, MonoTime last_activity, bool allow_merge) {
      flush_key(platform, shared, std::move(title), steps, std::move(decision), std::move(before), frames,
                last_activity, allow_merge);
    };
  if (!builders.capture_key_before)
    builders.capture_key_before = [platform, shared](const std::string& buffer, std::optional<std::string>& path) {
      recorder::capture_key_before(platform, shared, buffer, path);
    };
  return builders;
}

WorkerServices fill_worker_services(WorkerServices services, const platform::Platform& platform) {
  WorkerServices defaults = default_worker_services(platform);
  auto fill = [](auto& member, auto& fallback) {
    if (!member) member = std::move(fallback);
  };
  fill(services.read_clipboard_text, defaults.read_clipboard_text);
  fill(services.focused_pid, defaults.focused_pid);
  fill(services.focused_field, defaults.focused_field);
  fill(services.clipboard_password_hint, defaults.clipboard_password_hint);
  fill(services.selected_text, defaults.selected_text);
  fill(services.selection_rect_verified, defaults.selection_rect_verified);
  fill(services.wait_selection_rect, defaults.wait_selection_rect);
  fill(services.focused_rect_in_frame, defaults.focused_rect_in_frame);
  fill(services.sel_highlight, defaults.sel_highlight);
  fill(services.find_recent_selection, defaults.find_recent_selection);
  fill(services.locate, defaults.locate);
  return services;
}

// Removes the first step with `id` (and, when given, of that action type),
// and its pictures: a step of this run that never reaches the database is
// the only one to name them.
bool remove_step(std::vector<RecordedStep>& steps, const std::string& id, const char* action_type,
                 const db::ScreenshotStore* store) {
  auto found = std::find_if(steps.begin(), steps.end(), [&](const RecordedStep& s) {
    return s.id == id && (action_type == nullptr || s.action_type == action_type);
  });
  if (found == steps.end()) return false;
  if (store) {
    for (const std::string* path : {&found->screenshot_path, &found->annotated_path, &found->before_screenshot_path,
                                    found->after_screenshot_path ? &*found->after_screenshot_path : nullptr}) {
      std::error_code ec;
      if (path && !path->empty() && store->holds(*path)) std::filesystem::remove(*path, ec);
    }
  }
  steps.erase(found);
  return true;
}

platform::MonoTime stamp_of(const KeyMessage& message) {
  return std::visit([](const auto& m) { return m.time; }, message);
}

}  // namespace

EventProcessor::EventProcessor(EventContext context) : context_(std::move(context)) {
  if (!context_.secrets) context_.secrets = std::make_shared<RecordingSecrets>();
  context_.builders =
      with_real_builders(std::move(context_.builders), context_.platform, context_.shared, context_.secrets);
  context_.worker_services = fill_worker_services(std::move(context_.worker_services), context_.platform);
  if (!context_.ime) context_.ime = context_.platform.ime->open_watch();
  state_.last_activity = now();
}

void EventProcessor::log(std::string_view line) { sarvik::log("BG", line); }

std::string EventProcessor::masked_buffer() const {
  const auto& readings = state_.typing_readings;
  if (std::any_of(readings.begin(), readings.end(), [](const auto& r) { return r.is_password; }) ||
      (state_.field_text && state_.field_text->is_password))
    return kPasswordMask;
  return byte_count(state_.typed_buffer.size());
}

std::string EventProcessor::masked_field_text() const {
  if (!state_.field_text) return "(none)";
  if (state_.field_text->is_password) return kPasswordMask;
  return byte_count(state_.field_text->text.size());
}

bool EventProcessor::filtered_out(platform::ProcessId pid, std::string_view what) const {
  if (!context_.record_self && is_own_process(context_.platform, pid)) {
    log("self-filter: skipping " + std::string(what) + " in sarvik window (pid=" + std::to_string(pid) + ")");
    return true;
  }
  if (context_.target_app && !matches_target_process(context_.platform, pid, *context_.target_app)) {
    log("target-filter: skipping " + std::string(what) + " (fg_pid=" + std::to_string(pid) +
        " != " + one_line(*context_.target_app) + ")");
    return true;
  }
  return false;
}

bool EventProcessor::ime_composing_now() { return context_.ime->composing(); }

bool EventProcessor::ime_took_key(const KeyEvent& event) { return context_.ime->took_key(event.scan_code, event.time); }

void EventProcessor::check_ime(std::optional<MonoTime> next_input) {
  platform::ImeWatch& ime = *context_.ime;
  const bool composing = ime_composing_now();
  if (ime.pending_commit_time()) {
    // Stamped commits join the text in the order of the input around them,
    // whether or not a pass saw their composition open: a short one may
    // open and close while the thread builds a step. Bounded, so an input
    // method that keeps a commit pending cannot hold the pass.
    for (int i = 0; i < kMaxCommitsPerPass; ++i) {
      const auto made = ime.pending_commit_time();
      if (!made || (next_input && *made > *next_input)) break;
      take_ime_text(read_ime_result_string(ime));
    }
  } else if (state_.ime_composing && !composing) {
    take_ime_text(read_ime_result_string(ime));
  }
  state_.ime_composing = composing;
}

void EventProcessor::take_ime_text(const std::optional<std::string>& text) {
  if (!text || text->empty()) return;
  // The text goes where the keys it was composed from went, and is left out
  // where they were.
  const platform::ProcessId pid =
      state_.last_key_pid ? *state_.last_key_pid : read_foreground_window(context_.platform).pid;
  if (filtered_out(pid, "IME commit")) return;
  capture_key_before();
  const MonoTime committed = now();
  if (state_.typed_buffer.empty()) {
    const ForegroundWindow foreground = read_foreground_window(context_.platform);
    note_typing_window(foreground.window, foreground.title, foreground.pid, committed);
  }
  state_.typed_buffer += *text;
  state_.typing_last_input = committed;
  note_terminal(std::nullopt);
  remember_focused_text(committed);
  state_.last_activity = now();
  log("IME committed: " + byte_count(text->size()));
}

void EventProcessor::add_frame(TimedFrame frame) { push_frame(state_.frames, std::move(frame)); }

// The accessibility service can still name the element of a window the
// user left (an application that reports no focus changes): a reading
// counts for the typed keys only when it is their application's. Its focus
// news can lag behind the keys, never run ahead of them, so of two fields
// read in one run the later is the one typed into (the flush still takes
// its text only when it holds the typed keys).
void EventProcessor::remember_focused_text(MonoTime when) {
  auto field = read_focused_text_at(context_.platform, when).field;
  if (!field) return;
  // Noted before any filter: whether the run is secret does not depend on
  // which field it is credited to.
  note_reading(*field);
  const std::uint32_t pid = state_.typing_pid;
  if (field->pid != 0 && pid != 0 && field->pid != pid) {
    log("focused element is another application's (pid=" + std::to_string(field->pid) +
        "), not the typed keys' (pid=" + std::to_string(pid) + ")");
    return;
  }
  if (field->pid == 0 || pid == 0 || field->element.empty()) return;
  if (state_.field_text && !state_.field_text->same_element(*field))
    log("typing run: the focus moved to another field");
  state_.field_text = std::move(*field);
}

// A browser updates its accessible text after the key, late on a busy
// machine: the reading taken with the last key may lack it. Seconds later the
// field holds it. A reading that neither begins with the kept text nor is its
// beginning is another field's, which focus moved to, and is not taken.
void EventProcessor::reread_focused_text() {
  if (!state_.field_text || state_.field_text->is_password) return;
  auto field = read_focused_text(context_.platform);
  if (!field || !field->same_element(*state_.field_text)) return;
  note_reading(*field);
  if (field->is_password || field->text.empty()) return;
  const std::string& kept = state_.field_text->text;
  if (field->text.starts_with(kept) || kept.starts_with(field->text)) state_.field_text = std::move(*field);
}

// One entry an element, without its text: a run of many keys in a long
// document must not keep a copy of it a key. Bounded; past the bound a
// password reading still marks the run.
void EventProcessor::note_reading(const platform::FocusedText& reading) {
  context_.secrets->note(reading);
  constexpr std::size_t kMaxElementsARun = 64;
  auto& readings = state_.typing_readings;
  auto known = std::find_if(readings.begin(), readings.end(), [&](const platform::FocusedText& r) {
    return r.pid == reading.pid && r.element == reading.element;
  });
  if (known != readings.end()) {
    known->is_password = known->is_password || reading.is_password;
    return;
  }
  if (readings.size() >= kMaxElementsARun) {
    if (reading.is_password) readings.back().is_password = true;
    return;
  }
  platform::FocusedText kept(std::string(), reading.is_password);
  kept.pid = reading.pid;
  kept.element = reading.element;
  kept.since = reading.since;
  readings.push_back(std::move(kept));
}

// A terminal's prompt for a password shows nothing of the keys, neither in
// the window nor in its accessible text: its tty, read while the keys are
// (the prompt ends with Enter, often before the event thread gets to the
// keys before it), is the one that tells. A silent prompt is a
// password field of the keys' application.
void EventProcessor::note_terminal(const std::optional<std::vector<platform::TtyMode>>& ttys_with_key) {
  const std::uint32_t pid = state_.typing_pid;
  if (pid == 0 || !context_.platform.terminals) return;
  switch (terminal_keys(ttys_with_key ? *ttys_with_key : context_.platform.terminals->ttys_of(pid))) {
    case TerminalKeys::silent_prompt: {
      platform::FocusedText prompt(std::string(), true);
      prompt.pid = pid;
      note_reading(prompt);
      break;
    }
    case TerminalKeys::unshown: state_.typing_unshown = true; break;
    case TerminalKeys::shown: break;
  }
}

void EventProcessor::tell_possibly_secret() {
  log("typing step: masked as possibly secret, the browser exposes none of its fields");
  if (!context_.secrets->first_possibly_secret_notice() || !context_.shared.tell_user) return;
  context_.shared.tell_user(
      "浏览器在录制开始前已打开，Sarvik 无法判断其中的输入框是否为密码框，因此在其中输入的文字已作为可能的密码隐藏。"
      "请在开始录制之后再启动浏览器，输入的文字才会被记录。");
}

void EventProcessor::note_typing_window(const std::optional<platform::WindowId>& window,
                                        const std::optional<std::string>& title, std::uint32_t pid, MonoTime when) {
  state_.typing_last_input = when;
  if (!state_.typed_buffer.empty()) return;
  state_.typing_pid = pid;
  state_.typing_first_input = when;
  state_.typing_unanswered_before = context_.platform.accessibility->unanswered();
  // The press that focused the field, when it was in the same application.
  state_.typing_click.reset();
  state_.typing_press_time.reset();
  if (pid != 0 && state_.last_press_pid == pid) {
    state_.typing_click = state_.last_press_point;
    state_.typing_press_time = state_.last_press_time;
  }
  state_.typing_window_click.reset();
  if (window && state_.last_press_window == window) state_.typing_window_click = state_.last_window_press;
  if (window) state_.typing_window_title = title.value_or(std::string());
}

void EventProcessor::discard_typing_run() {
  state_.typing_before_path.reset();
  state_.field_text.reset();
  state_.typing_readings.clear();
  state_.typing_unshown = false;
  if (!state_.typed_buffer.empty()) return;
  state_.typing_window_title.reset();
  state_.typing_pid = 0;
  state_.typing_click.reset();
  state_.typing_press_time.reset();
  state_.typing_window_click.reset();
}

void EventProcessor::capture_key_before() {
  context_.builders.capture_key_before(state_.typed_buffer, state_.typing_before_path);
}

void EventProcessor::flush_typed_text(bool allow_merge, std::optional<MonoTime> ended_at) {
  TypingRun run;
  run.typed = std::exchange(state_.typed_buffer, std::string());
  // The window the keys went to, never the one in front at the flush: a
  // click or the end of the recording may have come from elsewhere.
  auto title = std::exchange(state_.typing_window_title, std::nullopt);
  run.pid = std::exchange(state_.typing_pid, 0u);
  run.press = std::exchange(state_.typing_click, std::nullopt);
  run.window_press = std::exchange(state_.typing_window_click, std::nullopt);
  run.press_time = std::exchange(state_.typing_press_time, std::nullopt);
  run.key_field = std::exchange(state_.field_text, std::nullopt);
  run.key_readings = std::exchange(state_.typing_readings, {});
  run.unshown_in_terminal = std::exchange(state_.typing_unshown, false);
  auto before = std::exchange(state_.typing_before_path, std::nullopt);
  if (run.typed.empty()) return;
  if (!title) log("typing step: the window of its keys is unknown");
  // By now the focus news of the whole run has come in: the elements that
  // held the focus from its first key to the input that ended it, however
  // late the keys were handled. A flush that no input ended (idle, window
  // change, pause, the end) looks no further than the run's last key: where
  // the focus went after it is no field typed into.
  run.history = context_.platform.accessibility->focus_history(state_.typing_first_input,
                                                               ended_at.value_or(state_.typing_last_input));
  run.at_flush = read_focused_text(context_.platform);
  run.ended_at_flush = !ended_at;
  run.unanswered = context_.platform.accessibility->unanswered() > state_.typing_unanswered_before;
  run.browser = is_browser(context_.platform, run.pid);
  TypingDecision decision = decide_typing_run(std::move(run), *context_.secrets);
  if (decision.secrecy == Secrecy::possibly) tell_possibly_secret();
  if (decision.secrecy == Secrecy::unanswered)
    log("typing step: masked as possibly secret, the accessibility service answered no reading during the run");
  if (decision.secrecy == Secrecy::unshown)
    log("typing step: masked as possibly secret, the terminal showed none of its keys");
  context_.builders.flush_key(std::move(title).value_or(std::string()), *context_.captured_steps, std::move(decision),
                              std::move(before), state_.frames, state_.last_activity, allow_merge);
}

std::optional<CapturedSteps::Guard> EventProcessor::lock_steps() {
  auto guard = context_.captured_steps->lock();
  if (!guard) {
    log("captured steps unusable: " + guard.error());
    stopped_ = true;
    return std::nullopt;
  }
  return std::move(*guard);
}

PassFlow EventProcessor::on_mouse(const MouseEvent& event) {
  log(std::string("mouse ") + (event.up ? "up" : "down") + ": " + event.button + " at (" + number_text(event.x) + ", " +
      number_text(event.y) + "), ts=" + format_duration(event.time.time_since_epoch()) +
      ", fg_pid=" + std::to_string(event.fg_pid));
  if (filtered_out(event.fg_pid, "click")) return PassFlow::end_pass;
  if (event.button == "wheel") {
    wheel(event);
    return PassFlow::end_pass;
  }
  if (event.up)
    release(event);
  else
    press(event);
  return PassFlow::go_on;
}

void EventProcessor::press(const MouseEvent& event) {
  if (!state_.typed_buffer.empty()) flush_typed_text(false, event.time);
  state_.last_activity = now();
  state_.last_press_point = platform::Point{std::int32_t(std::lround(event.x)), std::int32_t(std::lround(event.y))};
  state_.last_press_time = event.time;
  state_.last_press_pid = event.fg_pid;
  state_.last_press_window = event.fg_window;
  state_.last_window_press = state_.last_press_point;
  if (!event.fg_window)
    log("press at (" + number_text(event.x) + ", " + number_text(event.y) + "): its window is unknown");

  // A press whose release never came. When it made its click step at its
  // own time, that step already stands for it: recording it again would
  // show the user one click twice.
  if (auto lost = std::exchange(state_.pending_press, std::nullopt); lost && !lost->click_step_id) {
    auto step = context_.builders.click(lost->x, lost->y, lost->time, state_.frames, false, lost->button,
                                        lost->fg_title, std::nullopt);
    if (step) {
      auto steps = lock_steps();
      if (!steps) return;
      if ((*steps)->size() < kMaxStepsPerRun) (*steps)->push_back(std::move(*step));
    }
  }

  std::uint32_t double_click_ms = context_.platform.keyboard->double_click_time_ms();
  if (double_click_ms == 0) double_click_ms = kDefaultDoubleClickMs;
  const auto& last = state_.last_click;
  // The gap between the two presses, both stamped by the hooks' clock: how
  // long the thread took to get to this press does not count.
  const bool is_double = last && equals_ignore_ascii_case(event.button, "left") && last->fg_pid == event.fg_pid &&
                         std::abs(event.x - last->x) <= kDoubleClickDistancePx &&
                         std::abs(event.y - last->y) <= kDoubleClickDistancePx &&
                         whole_ms(event.time - last->time) <= std::int64_t(double_click_ms);

  // Built before the list is locked: the pictures, the accessibility call
  // and the recognition take long, and workers must not wait for them.
  auto step = context_.builders.click(event.x, event.y, event.time, state_.frames, is_double, event.button,
                                      event.fg_title, event.fg_window);
  std::optional<std::string> step_id;
  {
    auto steps = lock_steps();
    if (!steps) return;
    if (is_double && remove_step(**steps, last->step_id, "click", context_.shared.screenshots.get()))
      log("double-click: removed single-click step " + last->step_id);
    if (step) {
      if ((*steps)->size() >= kMaxStepsPerRun) {
        log("录制步骤数已达上限 " + std::to_string(kMaxStepsPerRun) + "，本次点击步骤已丢弃");
      } else {
        step_id = step->id;
        (*steps)->push_back(std::move(*step));
        log("click step added, " + std::to_string((*steps)->size()) + " steps");
      }
    }
  }

  state_.pending_press =
      PendingPress{event.button, event.time, event.x, event.y, event.fg_pid, event.fg_title, step_id};
  if (is_double)
    state_.last_click.reset();
  else if (step_id)
    state_.last_click = LastClick{*step_id, event.time, event.x, event.y, event.fg_pid};
  state_.after_idle_flush = false;
}

void EventProcessor::release(const MouseEvent& event) {
  auto press = std::exchange(state_.pending_press, std::nullopt);
  if (!press) return;
  const double distance = std::hypot(event.x - press->x, event.y - press->y);
  if (event.button != press->button || !(distance > kDragThresholdPx)) return;

  auto step = context_.builders.drag(press->x, press->y, event.x, event.y, event.time, state_.frames, event.fg_title);
  state_.last_click.reset();
  if (!step) return;
  auto steps = lock_steps();
  if (!steps) return;
  if (press->click_step_id && remove_step(**steps, *press->click_step_id, nullptr, context_.shared.screenshots.get()))
    log("drag: removed click step " + *press->click_step_id + " (converted to drag, dist=" + one_decimal(distance) +
        "px)");
  if ((*steps)->size() < kMaxStepsPerRun) (*steps)->push_back(std::move(*step));
}

void EventProcessor::wheel(const MouseEvent& event) {
  const MonoTime t = now();
  auto& burst = state_.wheel_burst;
  const std::int32_t delta = event.wheel_delta;
  if (burst) {
    const bool same_direction = (delta > 0 && burst->sum > 0) || (delta < 0 && burst->sum < 0);
    if (same_direction && whole_ms(t - burst->last_time) <= kWheelGapMs) {
      // Saturated: a runaway wheel must not wrap the sum to the other sign.
      const std::int64_t sum = std::int64_t(burst->sum) + delta;
      burst->sum = std::int32_t(std::clamp<std::int64_t>(sum, std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max()));
    } else {
      end_wheel_burst();
      burst = WheelBurst{t, delta, 0, 0};
    }
  } else {
    burst = WheelBurst{t, delta, 0, 0};
  }
  burst->x = event.x;
  burst->y = event.y;
  burst->last_time = t;
  state_.last_activity = t;
}

void EventProcessor::end_wheel_burst() {
  auto burst = std::exchange(state_.wheel_burst, std::nullopt);
  if (!burst || std::abs(std::int64_t(burst->sum)) < kScrollThreshold) return;
  context_.builders.scroll(burst->sum, burst->x, burst->y, *context_.captured_steps, state_.frames);
}

PassFlow EventProcessor::on_key(const KeyMessage& message) {
  if (const auto* event = std::get_if<KeyEvent>(&message)) {
    state_.last_key_pid = event->fg_pid;
    return handle_key_message(*this, *event);
  }
  return PassFlow::go_on;
}

void EventProcessor::on_tick(MonoTime now, std::optional<MonoTime> next_input) {
  // While input waits to be handled the user has gone on: the pause is the
  // gap between the run's last input and the next, not the time the thread
  // spent on a slow reading or a late answer.
  const nanoseconds idle = next_input ? *next_input - state_.typing_last_input : now - state_.last_activity;
  if (!state_.typed_buffer.empty() && idle > kIdleFlushAfter) {
    reread_focused_text();
    log("idle flush: buffer=" + masked_buffer() + " uia=" + masked_field_text() + " after " + format_duration(idle));
    flush_typed_text(state_.after_idle_flush);
    state_.after_idle_flush = true;
  }
  if (next_input) {
    // The window in front now came after that input; what it did is
    // looked at once it has been handled.
    if (state_.wheel_burst && whole_ms(now - state_.wheel_burst->last_time) >= kWheelTimeoutMs) end_wheel_burst();
    return;
  }

  auto title = foreground_window_title(context_.platform);
  if (!state_.typed_buffer.empty() && state_.last_window_title && title && *title != *state_.last_window_title) {
    const std::string change = "(" + title_text(state_.last_window_title) + " → " + title_text(title) + ")";
    if (now - state_.last_activity > kWindowChangeQuiet) {
      log("window change flush: buffer=" + masked_buffer() + " uia=" + masked_field_text() + " " + change);
      // What the new window focused is no reading of the run, and the run
      // ended with its last input, not when the change was seen.
      flush_typed_text(false, state_.typing_last_input);
      state_.after_idle_flush = false;
    } else {
      log("window change suppressed (" + std::to_string(whole_ms(now - state_.last_activity)) +
          "ms since last key): buffer=" + masked_buffer() + " " + change);
    }
  }
  state_.last_window_title = std::move(title);

  if (state_.wheel_burst && whole_ms(now - state_.wheel_burst->last_time) >= kWheelTimeoutMs) end_wheel_burst();
}

void EventProcessor::exit_by_running_flag() {
  log("running flag cleared, exiting");
  if (!state_.typed_buffer.empty()) flush_typed_text(false);
  log("event thread exiting");
}

bool EventProcessor::stopped() const { return stopped_ || context_.captured_steps->poisoned(); }

void run_event_thread(const platform::Platform& platform, EventThreadArgs args, StepBuilders builders) {
  EventProcessor::log("event thread started");
  EventProcessor processor(EventContext{platform, args.shared, args.captured_steps, args.record_self, args.target_app,
                                        std::move(builders), args.workers, WorkerServices{}, args.ime, args.secrets});
  // Taken from their channel, not yet handled: the later of two heads waits
  // for the earlier.
  std::optional<MouseEvent> next_mouse;
  std::optional<KeyMessage> next_key;
  auto next_input = [&]() -> std::optional<MonoTime> {
    std::optional<MonoTime> next;
    if (next_mouse) next = next_mouse->time;
    if (next_key) next = next ? std::min(*next, stamp_of(*next_key)) : stamp_of(*next_key);
    return next;
  };
  // Once the run's flag clears, the input its hooks delivered until then is
  // still the run's: a thread held up by a slow reading gets to it before
  // the last flush, and input stamped after the stop is not taken.
  std::optional<MonoTime> stopped_at;
  for (;;) {
    if (!stopped_at && !args.running->load()) stopped_at = processor.now();
    if (processor.stopped()) break;
    for (auto& frame : args.frames.drain()) processor.add_frame(std::move(frame));

    // One input a pass, the earlier stamped of the two channels' next: a
    // click step that takes long to build must not let the keys typed after
    // that click overtake the next one.
    if (!next_mouse) next_mouse = args.mouse.try_recv();
    if (!next_key) next_key = args.keyboard.try_recv();
    if (stopped_at) {
      if (next_mouse && next_mouse->time > *stopped_at) next_mouse.reset();
      if (next_key && stamp_of(*next_key) > *stopped_at) next_key.reset();
      const bool late = processor.now() - *stopped_at > kStopWorkOffLimit;
      if (late && (next_mouse || next_key))
        EventProcessor::log("input left out: the run took too long to work off what came before its stop");
      if (late || (!next_mouse && !next_key)) {
        processor.exit_by_running_flag();
        return;
      }
    } else if (!next_mouse && args.mouse.disconnected()) {
      EventProcessor::log("mouse channel disconnected");
      break;
    } else if (!next_key && args.keyboard.disconnected()) {
      EventProcessor::log("keyboard channel disconnected");
      break;
    }
    // Text an input method committed goes before the input that came after it.
    processor.check_ime(next_input());
    const bool took_input = next_mouse || next_key;
    if (next_mouse && (!next_key || next_mouse->time <= stamp_of(*next_key))) {
      const MouseEvent event = std::move(*std::exchange(next_mouse, std::nullopt));
      if (processor.on_mouse(event) == PassFlow::end_pass) continue;
    } else if (next_key) {
      const KeyMessage message = std::move(*std::exchange(next_key, std::nullopt));
      if (processor.on_key(message) == PassFlow::end_pass) continue;
    }

    // What came while this input was handled decides whether the user
    // paused after it.
    if (!next_mouse) next_mouse = args.mouse.try_recv();
    if (!next_key) next_key = args.keyboard.try_recv();
    const auto next = next_input();
    // A stopped run's last pause is its end, which the last flush takes.
    if (!stopped_at || next) processor.on_tick(processor.now(), next);
    // Only a pass that found both input channels empty pauses. A click is a
    // press and a release, each a pass of its own; pausing after each kept
    // the thread 100 ms a click behind a fast user on top of building the
    // step, so its lag grew with every click.
    if (!took_input) platform.clock->sleep_for(kPassPause);
  }
  EventProcessor::log("event thread exiting");
}

}  // namespace sarvik::recorder
