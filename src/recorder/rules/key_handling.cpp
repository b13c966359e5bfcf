#include "recorder/rules/key_handling.h"

#include <array>
#include <string>
#include <string_view>

#include "recorder/apps/process_identity.h"
#include "recorder/builders/key_steps.h"
#include "recorder/input/keys.h"

namespace sarvik::recorder {

namespace {

struct Modifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool win = false;
};

// The hook's flags can be stuck when a key-up was missed (a lock screen, a
// secure desktop); a flag counts only when its key was down with the key.
// What the system reported with the event says so; the keyboard's state now
// is the fallback, and only a late one: by the time this thread reaches a
// quick chord its modifier is up again.
Modifiers calibrate(const platform::Platform& platform, const KeyEvent& event) {
  platform::Keyboard& keyboard = *platform.keyboard;
  const bool ctrl_down = event.held ? event.held->ctrl : keyboard.key_down_now(kVkControl);
  const bool shift_down = event.held ? event.held->shift : keyboard.key_down_now(kVkShift);
  const bool alt_down = event.held ? event.held->alt : keyboard.key_down_now(kVkMenu);
  const bool win_down = event.held ? event.held->win : keyboard.key_down_now(kVkLWin) || keyboard.key_down_now(kVkRWin);
  if (event.ctrl && !ctrl_down) EventProcessor::log("modifier calibration: forcing ctrl=false (was stuck)");
  if (event.alt && !alt_down) EventProcessor::log("modifier calibration: forcing alt=false (was stuck)");
  return Modifiers{event.ctrl && ctrl_down, event.shift && shift_down, event.alt && alt_down, event.win && win_down};
}

bool is_navigation_key(std::string_view key) {
  static constexpr std::array<std::string_view, 6> kKeys{"Tab", "KeyTab", "Return", "Enter", "KeyEnter", "Escape"};
  for (std::string_view k : kKeys)
    if (k == key) return true;
  return false;
}

std::string navigation_title(std::string_view key) {
  if (key == "Tab" || key == "KeyTab") return "Tab 切换焦点";
  if (key == "Escape") return "Esc 取消";
  return "Enter 确认";
}

bool is_own_hotkey(const Modifiers& m, std::string_view key) {
  return m.alt && m.shift && (key == "KeyS" || key == "KeyP" || key == "KeyE");
}

std::optional<AppendedKeyStep> key_step(EventProcessor& processor, const KeyEvent& event, std::string action_type,
                                        std::string title, const KeyStepPlan& plan, const std::string& combo) {
  return flush_shortcut(key_worker_context(processor), std::move(action_type), std::move(title), "", plan,
                        processor.state().frames, event.time, event.fg_title, event.fg_pid, combo, event.fg_window,
                        event.fg_rect);
}

void alt_tab(EventProcessor& processor, const KeyEvent& event, const std::string& combo) {
  EventState& state = processor.state();
  const platform::MonoTime now = processor.now();
  // Tab pressed again with Alt still held moves on in the same switcher: one
  // step, whose after picture waits for Alt to be let go.
  if (state.last_alt_tab && now - state.last_alt_tab->time < kAltTabRepeatWindow) {
    spawn_key_after_thread(key_worker_context(processor), state.last_alt_tab->step_id);
    state.last_alt_tab->time = now;
    return;
  }
  if (auto appended = key_step(processor, event, "hotkey", "快捷键 Alt+Tab", alt_tab_plan(), combo)) {
    spawn_key_after_thread(key_worker_context(processor), appended->id);
    state.last_alt_tab = LastAltTab{now, appended->id};
  }
}

void combination(EventProcessor& processor, const KeyEvent& event, const Modifiers& m) {
  EventState& state = processor.state();
  const std::string combo = format_key_combo(m.ctrl, m.alt, m.win, m.shift, event.key);
  if (!state.typed_buffer.empty()) processor.flush_typed_text(false, event.time);
  processor.discard_typing_run();
  state.after_idle_flush = false;
  // The program's own global shortcuts are not part of the user's work.
  if (is_own_hotkey(m, event.key)) {
    EventProcessor::log("control-hotkey filter: skipping Sarvik own hotkey " + combo + " (" + event.key + ")");
    return;
  }
  if (!m.win && !m.ctrl && event.key == "KeyTab") {
    alt_tab(processor, event, combo);
  } else {
    KeyStepRow row = combination_row(m.ctrl, m.alt, m.win, m.shift, event.key);
    key_step(processor, event, std::move(row.action_type), std::move(row.title), row.plan, combo);
  }
  state.last_activity = processor.now();
}

// A key of its own step ends a dead-key sequence under way, whose accent
// the application then types before the key acts.
void end_composition(EventProcessor& processor, const KeyEvent& event) {
  const std::string text = processor.context().platform.keyboard->end_composition();
  if (text.empty()) return;
  EventState& state = processor.state();
  processor.capture_key_before();
  processor.note_typing_window(event.fg_window, event.fg_title, event.fg_pid, event.time);
  if (apply_key_to_typed_buffer(state.typed_buffer, "", text) == TypedBufferChange::appended)
    state.last_activity = processor.now();
}

void navigation_step(EventProcessor& processor, const KeyEvent& event) {
  EventState& state = processor.state();
  end_composition(processor, event);
  if (!state.typed_buffer.empty()) {
    processor.remember_focused_text(event.time);
    EventProcessor::log("nav-key flush: buffer=" + processor.masked_buffer() + " uia=" + processor.masked_field_text() +
                        " key='" + event.key + "'");
    processor.flush_typed_text(false, event.time);
  }
  key_step(processor, event, "hotkey", navigation_title(event.key), delay_plan(300), display_key_name(event.key));
  processor.discard_typing_run();
  // The focus moves on from the field that press had put it in.
  state.last_press_point.reset();
  state.last_activity = processor.now();
  state.after_idle_flush = false;
}

void function_key_step(EventProcessor& processor, const KeyEvent& event, std::string title) {
  EventState& state = processor.state();
  end_composition(processor, event);
  if (!state.typed_buffer.empty()) processor.flush_typed_text(false, event.time);
  processor.discard_typing_run();
  EventProcessor::log("function-key step: " + title);
  key_step(processor, event, "hotkey", std::move(title), delay_plan(450), display_key_name(event.key));
  state.last_activity = processor.now();
  state.after_idle_flush = false;
}

std::optional<std::string> function_or_editing_title(std::string_view key) {
  // Backspace corrects the typed text; as a step of its own it would cut the
  // text in two at every correction.
  if (key == "Backspace" || key == "Back") return std::nullopt;
  if (auto title = describe_function_key(key)) return title;
  if (key == "PrintScreen") return "PrintScreen 截图保存";
  return describe_editing_key(key);
}

bool will_append(std::string_view key, std::string_view text) {
  return key != "Back" && key != "Backspace" && !text.empty() && !text.starts_with("[");
}

void typed_character(EventProcessor& processor, const KeyEvent& event, bool shift) {
  EventState& state = processor.state();
  const std::string text = key_text(event, shift, *processor.context().platform.keyboard);
  // Backspace that typed nothing took back a key of a dead-key or Compose
  // sequence; the text typed before stays as it is.
  if ((event.key == "Backspace" || event.key == "Back") && text.empty()) return;
  // The typing run's before picture, taken only for a key that begins one:
  // a full-screen capture costs the event thread about 20 ms, and a key
  // that types nothing leaves no step to show it.
  if (will_append(event.key, text)) processor.capture_key_before();
  processor.note_typing_window(event.fg_window, event.fg_title, event.fg_pid, event.time);
  switch (apply_key_to_typed_buffer(state.typed_buffer, event.key, text)) {
    case TypedBufferChange::appended:
      state.last_activity = processor.now();
      processor.note_terminal(event.fg_ttys);
      processor.remember_focused_text(event.time);
      break;
    case TypedBufferChange::backspace:
      // The field holds less than before: an earlier reading is stale.
      state.field_text.reset();
      processor.remember_focused_text(event.time);
      break;
    case TypedBufferChange::nothing: break;
  }
}

}  // namespace

WorkerContext key_worker_context(const EventProcessor& processor) {
  const EventContext& context = processor.context();
  // The processor has filled the services it was not given.
  return WorkerContext{context.platform,       context.shared,  context.worker_services,
                       context.captured_steps, context.workers, context.secrets};
}

PassFlow handle_key_message(EventProcessor& processor, const KeyEvent& event) {
  const EventContext& context = processor.context();
  const platform::Platform& platform = context.platform;
  EventState& state = processor.state();

  const Modifiers m = calibrate(platform, event);
  if (processor.filtered_out(event.fg_pid, "keystroke")) return PassFlow::end_pass;
  if (is_modifier_key(event.key)) return PassFlow::end_pass;
  if (m.ctrl || m.alt || m.win) {
    combination(processor, event, m);
    return PassFlow::end_pass;
  }
  if (processor.ime_took_key(event)) {
    state.last_activity = processor.now();
    return PassFlow::end_pass;
  }
  if (is_navigation_key(event.key)) {
    navigation_step(processor, event);
    return PassFlow::end_pass;
  }
  if (auto title = function_or_editing_title(event.key)) {
    function_key_step(processor, event, std::move(*title));
    return PassFlow::end_pass;
  }
  typed_character(processor, event, m.shift);
  return PassFlow::go_on;
}

}  // namespace sarvik::recorder
