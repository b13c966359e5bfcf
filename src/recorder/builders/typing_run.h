#pragma once
// What one typing run typed, where, and whether it is secret: one decision
// over everything the event thread gathered during the run, so that the
// rule "a password field's text is never stored" sits above the heuristics
// that choose the field.

#include <optional>
#include <string>
#include <vector>

#include "core/image.h"
#include "platform/services.h"
#include "platform/terminals.h"
#include "platform/types.h"
#include "recorder/rules/secrecy.h"

namespace sarvik::recorder {

// The facts of one run, as the event thread gathered them.
struct TypingRun {
  // The keys' text (input-method commits included).
  std::string typed = {};
  // The application the keys went to; 0 when unknown.
  platform::ProcessId pid = 0;
  // The press that put the focus into the field, when it was in the keys'
  // application, and its stamp.
  std::optional<platform::Point> press = {};
  std::optional<platform::MonoTime> press_time = {};
  // The last press in the window the keys went to, though a key has moved
  // the focus on since (Enter to a new paragraph).
  std::optional<platform::Point> window_press = {};
  // The keys' field as read with the last of them, when it was the keys'
  // application's element.
  std::optional<platform::FocusedText> key_field = {};
  // Every reading taken with the keys, of any element and any application,
  // one per element (its password flag set when any reading of it said so).
  std::vector<platform::FocusedText> key_readings = {};
  // The elements that held the focus from the first key to the end of the
  // run, oldest first, each read as it is now; absent when the service has
  // heard no focus change.
  std::optional<std::vector<platform::FocusedText>> history = {};
  // The focus read at the flush.
  std::optional<platform::FocusedText> at_flush = {};
  // No input ended the run (an idle pause, the end of the recording): the
  // flush's reading was taken while the run lasted. After a press or a key
  // it is of whatever that input focused next.
  bool ended_at_flush = false;
  // What the recording learnt of its secrets before the run: a field whose
  // "show password" toggle was used reads as text now.
  SecretsMemory known = {};
  // The keys went to a browser, which exposes its pages' fields only when
  // it started with the session's accessibility on.
  bool browser = false;
  // The keys went to a terminal whose tty showed none of them and left that
  // to the program reading it (an ssh session, an editor): they may be a
  // password the program keeps off the screen.
  bool unshown_in_terminal = false;
  // A reading asked for during the run went unanswered in time.
  bool unanswered = false;
};

// What a terminal's ttys tell of the keys typed into it while they were
// read: a prompt for a password keeps the tty's line mode and turns its echo
// off; a program that takes the keys one by one shows them, or not, itself.
enum class TerminalKeys {
  shown,          // the tty echoes, or a login shell's line editor reads it
  silent_prompt,  // a password field
  unshown,        // another program reads the keys unechoed
};
TerminalKeys terminal_keys(const std::vector<platform::TtyMode>& ttys);

struct TypingDecision {
  // The step's text: the field's whole text, the typed keys or the mask.
  std::string text;
  Secrecy secrecy = Secrecy::none;
  // `text` is the field's whole content, not the typed keys.
  bool from_field = false;
  // The field typed into, as last read.
  std::optional<platform::FocusedText> field;
  // The field's box in screen pixels, when it holds the press that focused
  // the field (or there was none): the step points there, else at `press`.
  std::optional<PixelRect> field_box;
  // The press that focused the field, else the field's caret, else the last
  // press in the keys' window (a document whose paragraphs tell no box).
  std::optional<platform::Point> press;
  // Elements read as password fields during the run, for the runs after it.
  std::vector<std::string> password_elements;

  bool masked() const { return secrecy != Secrecy::none; }
};

TypingDecision decide_typing_run(TypingRun run);

// The run decided over what the recording learnt so far (`run.known` is
// replaced by it); the recording learns from the run in turn: its password
// fields, and its typed text when that is a password, which a later paste
// or copy of it then is too.
TypingDecision decide_typing_run(TypingRun run, RecordingSecrets& secrets);

}  // namespace sarvik::recorder
