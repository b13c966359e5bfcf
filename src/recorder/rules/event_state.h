#pragma once
// What the event thread knows between two passes, and the processor that
// applies its rules to one mouse event, one key message or one tick at a
// time. The processor holds no thread and no channel: the loop in
// event_thread.h feeds it, and tests drive it with a fake clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "recorder/builders/typing_step.h"
#include "recorder/builders/workers.h"
#include "recorder/input/hooks.h"
#include "recorder/pictures/capture.h"
#include "recorder/recordings.h"

namespace sarvik::recorder {

using platform::MonoTime;

// A press whose release has not come yet.
struct PendingPress {
  std::string button;
  MonoTime time;
  double x = 0;
  double y = 0;
  std::uint32_t fg_pid = 0;
  std::optional<std::string> fg_title;       // as the hook saw it at the press
  std::optional<std::string> click_step_id;  // the step recorded at the press
};

// The last single click that produced a step.
struct LastClick {
  std::string step_id;
  MonoTime time;  // the press's own stamp
  double x = 0;
  double y = 0;
  std::uint32_t fg_pid = 0;
};

struct WheelBurst {
  MonoTime last_time;  // when its last wheel event was processed
  std::int32_t sum = 0;
  double x = 0;
  double y = 0;
};

// Steps are found again by id: workers and later rules may have removed
// steps before it, so a position would point at the wrong one.
struct LastAltTab {
  MonoTime time;
  std::string step_id;
};

struct EventState {
  FrameRing frames;
  std::string typed_buffer;
  std::optional<std::string> typing_before_path;
  std::optional<platform::FocusedText> field_text;
  // The window the typing run's first key went to, as the hook saw it with
  // that key: its title ("" for an untitled one). Absent when the hook saw
  // no window: the step's window is then unknown.
  std::optional<std::string> typing_window_title;
  // The application of the typing run's first key; 0 when unknown.
  std::uint32_t typing_pid = 0;
  // Every element read with the run's keys, of any application, one entry
  // each (no text kept): whether the run is secret rests on all of them.
  std::vector<platform::FocusedText> typing_readings;
  // A terminal's tty read with one of the run's keys showed it neither
  // itself nor through a login shell's line editor.
  bool typing_unshown = false;
  // The press that focused the run's field, when it was in its application,
  // and its stamp.
  std::optional<platform::Point> typing_click;
  std::optional<MonoTime> typing_press_time;
  // How many readings the accessibility service had left unanswered when
  // the run began.
  std::uint64_t typing_unanswered_before = 0;
  // The stamps of the run's first and last key (or commit).
  MonoTime typing_first_input{};
  MonoTime typing_last_input{};
  // The last accepted press: where, when and in which application.
  std::optional<platform::Point> last_press_point;
  std::optional<MonoTime> last_press_time;
  std::uint32_t last_press_pid = 0;
  // The last press in a known window, and where: kept through the keys that
  // move the focus on.
  std::optional<platform::WindowId> last_press_window;
  std::optional<platform::Point> last_window_press;
  // That press, when the typing run's keys went to its window.
  std::optional<platform::Point> typing_window_click;
  MonoTime last_activity;
  bool after_idle_flush = false;
  std::optional<std::string> last_window_title;
  bool ime_composing = false;
  std::optional<PendingPress> pending_press;
  std::optional<LastClick> last_click;
  std::optional<WheelBurst> wheel_burst;
  std::optional<LastAltTab> last_alt_tab;
  // The window the last key went to, filtered or not, as the hook saw it:
  // an input method commits after the keys it composed from, into their
  // window.
  std::optional<std::uint32_t> last_key_pid;
};

// The step builders the rules call. An empty member is filled with the real
// builder on the processor's platform and shared parts; tests put fakes in
// place. A window
// title is the foreground title the hook saw with the event.
struct StepBuilders {
  std::function<std::optional<RecordedStep>(
      double x, double y, MonoTime press_time, const FrameRing& frames, bool is_double, const std::string& button,
      const std::optional<std::string>& window_title, std::optional<platform::WindowId> window)>
      click;
  std::function<std::optional<RecordedStep>(double press_x, double press_y, double release_x, double release_y,
                                            MonoTime release_time, const FrameRing& frames,
                                            const std::optional<std::string>& window_title)>
      drag;
  std::function<void(std::int32_t delta, double x, double y, CapturedSteps& steps, const FrameRing& frames)> scroll;
  std::function<void(std::optional<std::string> window_title, CapturedSteps& steps, TypingDecision decision,
                     std::optional<std::string> typing_before_path, const FrameRing& frames, MonoTime last_activity,
                     bool allow_merge)>
      flush_key;
  // Takes the typing run's before picture when `typed_buffer` is empty.
  std::function<void(const std::string& typed_buffer, std::optional<std::string>& typing_before_path)>
      capture_key_before;
};

struct EventContext {
  platform::Platform platform;
  RecorderShared shared;
  std::shared_ptr<CapturedSteps> captured_steps;
  bool record_self = false;
  std::optional<std::string> target_app;
  StepBuilders builders;
  // Counts the key steps' workers so pause and finish can wait for them;
  // may be null.
  std::shared_ptr<WorkerTracker> workers;
  // Empty members are the platform's services.
  WorkerServices worker_services;
  // The run's input-method watch; without one the processor opens its own.
  std::shared_ptr<platform::ImeWatch> ime = nullptr;
  // The recording's secrets so far; without them the processor keeps its own.
  std::shared_ptr<RecordingSecrets> secrets = nullptr;
};

// Whether the pass goes on to its later stages (the next message, the idle
// checks and the pause) or begins again at once.
enum class PassFlow { go_on, end_pass };

class EventProcessor {
 public:
  explicit EventProcessor(EventContext context);

  // Pass stage 2: notices a composition that just ended and takes its text;
  // a commit the input method stamped waits for input stamped before it
  // (`next_input`, the earlier of the channels' next events).
  void check_ime(std::optional<MonoTime> next_input = std::nullopt);
  void add_frame(TimedFrame frame);
  PassFlow on_mouse(const MouseEvent& event);
  // Hands a key-down event to handle_key_message; a release goes on.
  PassFlow on_key(const KeyMessage& message);
  // Pass stages 6 to 8: idle flush, window-title check, wheel time-out.
  // `next_input`: the stamp of input taken from a channel and not handled
  // yet, which says when the user went on.
  void on_tick(MonoTime now, std::optional<MonoTime> next_input = std::nullopt);
  // The running flag was cleared: the last typed text becomes a step.
  void exit_by_running_flag();

  // Flushes `typed_buffer` into a typing step, titled after the window its
  // keys went to. `ended_at` is the stamp of what ended the run (an input, a
  // window change); absent: the run ends now (idle, the end of the run).
  void flush_typed_text(bool allow_merge, std::optional<MonoTime> ended_at = std::nullopt);
  // Reads the element that had the focus at `when`, the stamp of a typed
  // key, and keeps it as `field_text` when it is the typing run's
  // application's and field.
  void remember_focused_text(MonoTime when);
  // Notes what the keys' terminal tells of the run's keys, from its ttys as
  // read with the key, else as they are now.
  void note_terminal(const std::optional<std::vector<platform::TtyMode>>& ttys_with_key);
  // Reads the focused element again before an idle flush and keeps what it
  // holds now when it is the same field's text, grown or shortened.
  void reread_focused_text();
  // Whether input into `pid`'s window is left out: the program's own window
  // unless it is recorded too, or an application other than the target.
  // Says so in the log, naming `what` was skipped.
  bool filtered_out(platform::ProcessId pid, std::string_view what) const;
  // Whether the foreground window holds an unfinished IME composition.
  bool ime_composing_now();
  // Whether the input method took the key for a composition.
  bool ime_took_key(const KeyEvent& event);
  void capture_key_before();
  // Notes the window, application and stamp of a typing run's first
  // character.
  void note_typing_window(const std::optional<platform::WindowId>& window, const std::optional<std::string>& title,
                          std::uint32_t pid, MonoTime when);
  // Forgets what the typing run knew of its field and window.
  void discard_typing_run();

  // True once the captured-steps list became unusable; the loop then ends.
  bool stopped() const;

  EventState& state() { return state_; }
  const EventContext& context() const { return context_; }
  MonoTime now() const { return context_.platform.clock->now(); }

  // One "[BG] " line on standard error.
  static void log(std::string_view line);
  // The typed text or a field text as log lines may show it: its length,
  // or the password mask when the field is a password field.
  std::string masked_buffer() const;
  std::string masked_field_text() const;

 private:
  void press(const MouseEvent& event);
  void release(const MouseEvent& event);
  void wheel(const MouseEvent& event);
  void end_wheel_burst();
  void take_ime_text(const std::optional<std::string>& text);
  void note_reading(const platform::FocusedText& reading);
  void tell_possibly_secret();
  std::optional<CapturedSteps::Guard> lock_steps();

  EventContext context_;
  EventState state_;
  bool stopped_ = false;
};

}  // namespace sarvik::recorder
