#include "recorder/builders/typing_run.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace sarvik::recorder {

namespace {

using platform::FocusedText;

// A field reading stands for the typed text only when it holds it: a
// reading taken before the application showed the last key, or one of
// another element, does not, and then the keys count.
bool holds_typed(const std::optional<FocusedText>& field, const std::string& typed) {
  return field && !field->text.empty() && field->text.find(typed) != std::string::npos;
}

bool of_another_application(const FocusedText& reading, platform::ProcessId pid) {
  return reading.pid != 0 && pid != 0 && reading.pid != pid;
}

// The field the keys went to: the last element that held the focus during
// the run, of the keys' application. One focused before the press that
// began the run, followed by another, lost the focus to that press, whose
// news came after the first key.
std::optional<FocusedText> typed_field(const TypingRun& run) {
  if (!run.history) return run.key_field;
  std::vector<const FocusedText*> kept;
  for (const auto& f : *run.history)
    if (!of_another_application(f, run.pid)) kept.push_back(&f);
  if (kept.size() > 1 && run.press_time && kept.front()->since < *run.press_time) kept.erase(kept.begin());
  if (kept.empty()) return run.key_field;
  return *kept.back();
}

// Every reading taken while the run lasted, whichever element and
// application it was of. The flush's own reading is one of them when the
// run ended at the flush, or when it is of an element the run read before.
std::vector<const FocusedText*> readings_during(const TypingRun& run) {
  std::vector<const FocusedText*> during;
  if (run.key_field) during.push_back(&*run.key_field);
  for (const auto& r : run.key_readings) during.push_back(&r);
  if (run.history)
    for (const auto& r : *run.history) during.push_back(&r);
  if (const auto& now = run.at_flush) {
    const bool read_before =
        std::any_of(during.begin(), during.end(), [&](const FocusedText* r) { return now->same_element(*r); });
    if (run.ended_at_flush || read_before) during.push_back(&*now);
  }
  return during;
}

// The elements read as password fields during the run, for the runs after it.
std::vector<std::string> password_elements_read(const std::vector<const FocusedText*>& during) {
  std::vector<std::string> out;
  for (const FocusedText* r : during)
    if (r->is_password && !r->element.empty() && std::find(out.begin(), out.end(), r->element) == out.end())
      out.push_back(r->element);
  return out;
}

// A browser started while the session's accessibility was off exposes no
// element at all: whether its field is a password field cannot be known.
bool exposes_no_element(const TypingRun& run, const std::vector<const FocusedText*>& during) {
  const auto of_the_keys = [&](const FocusedText* r) { return r->pid == run.pid; };
  if (std::any_of(during.begin(), during.end(), of_the_keys)) return false;
  return !(run.at_flush && of_the_keys(&*run.at_flush));
}

// A terminal that exposes its text shows there what its programs echoed.
bool terminal_text_shows_keys(const TypingRun& run) {
  for (const auto* r : {run.key_field ? &*run.key_field : nullptr, run.at_flush ? &*run.at_flush : nullptr})
    if (r && r->pid == run.pid && !r->is_password && holds_typed(*r, run.typed)) return true;
  return false;
}

}  // namespace

// A terminal with several tabs serves several ttys, and which one has the
// keyboard is not known: the most secret of them counts.
TerminalKeys terminal_keys(const std::vector<platform::TtyMode>& ttys) {
  TerminalKeys out = TerminalKeys::shown;
  for (const auto& tty : ttys) {
    if (tty.echo) continue;
    if (tty.canonical) return TerminalKeys::silent_prompt;
    if (!tty.shell_in_front) out = TerminalKeys::unshown;
  }
  return out;
}

TypingDecision decide_typing_run(TypingRun run) {
  TypingDecision out;
  out.field = typed_field(run);
  const auto during = readings_during(run);
  out.password_elements = password_elements_read(during);
  // The rule above the heuristics: whatever field the run is credited to,
  // every reading taken during it counts.
  TextFacts facts{.text = run.typed,
                  .fields_unexposed = run.browser && run.pid != 0 && exposes_no_element(run, during),
                  .unanswered = run.unanswered,
                  .keys_unshown = run.unshown_in_terminal && !terminal_text_shows_keys(run)};
  for (const FocusedText* r : during) facts.readings.push_back(reading_of(*r));
  out.secrecy = text_secrecy(run.known, facts);

  const auto& field = out.field;
  const auto& now = run.at_flush;
  const bool same = field && now && now->same_element(*field);
  if (out.masked()) {
    out.text = kPasswordMask;
  } else if (holds_typed(field, run.typed)) {
    out.text = field->text;
    out.from_field = true;
  } else if (same && holds_typed(now, run.typed)) {
    out.text = now->text;
    out.from_field = true;
  } else {
    out.text = std::move(run.typed);
  }

  // A box away from the press that focused the field is an element the
  // focus news had not left yet.
  for (const FocusedText* reading :
       std::initializer_list<const FocusedText*>{field ? &*field : nullptr, same ? &*now : nullptr})
    if (reading && reading->bounds && (!run.press || reading->bounds->contains(run.press->x, run.press->y))) {
      out.field_box = reading->bounds;
      break;
    }
  out.press = run.press;
  if (!out.press)
    for (const FocusedText* reading :
         std::initializer_list<const FocusedText*>{field ? &*field : nullptr, same ? &*now : nullptr})
      if (reading && reading->caret) {
        out.press = platform::Point{reading->caret->x, reading->caret->y + reading->caret->height / 2};
        break;
      }
  if (!out.press) out.press = run.window_press;
  return out;
}

TypingDecision decide_typing_run(TypingRun run, RecordingSecrets& secrets) {
  run.known = secrets.memory();
  const std::string typed = run.typed;
  TypingDecision decision = decide_typing_run(std::move(run));
  for (const std::string& element : decision.password_elements) secrets.note(ElementReading{0, element, true});
  if (decision.secrecy == Secrecy::password) secrets.note_password_text(typed);
  return decision;
}

}  // namespace sarvik::recorder
