#include "recorder/rules/secrecy.h"

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "recorder/builders/click_step.h"
#include "recorder/builders/copy_crop.h"
#include "recorder/builders/key_after.h"
#include "recorder/builders/key_steps.h"
#include "recorder/builders/typing_run.h"
#include "recorder/focus_fake.h"
#include "recorder/key_step_fixture.h"
#include "recorder/scripted_ocr.h"

namespace sarvik::recorder {
namespace {

using platform::ElementAtPoint;
using platform::FocusedText;

constexpr platform::ProcessId kApp = 42;

// Each route a text takes into a step, through its own builder.
enum class Route { typing, paste, copy, cut, select_all, click };

// One thing the user did in the recording: the element its route read (the
// field typed into, the focus at a paste, the element clicked) and the text
// the route would store (typed, on the clipboard, selected, recognised near
// the click).
struct Act {
  Route route;
  std::optional<FocusedText> field = std::nullopt;
  std::string text = {};
  // The clipboard's owner offered it with a password manager's hint.
  bool hint = false;
  // The accessibility service, up, answered none of the route's readings.
  bool unanswered = false;
  // The keys went to a browser.
  bool browser = false;
  // A typing run whose readings tell more than one field reading.
  std::optional<TypingRun> run = std::nullopt;
};

FocusedText field(std::string text, std::string element, bool password = false) {
  return testing::field_of(std::move(text), kApp, std::move(element), password);
}

const FocusedText pw = field("", "pw", true);      // a password field
const FocusedText shown = field("hunter2", "pw");  // the same field after "show password"
const FocusedText notes = field("", "notes");      // an ordinary field
const FocusedText eye = field("", "eye");          // the "show password" toggle
const FocusedText user = field("alice", "user");   // the user name field

class RecordingSecrecy : public testing::KeyStepFixture {
 protected:
  RecordingSecrecy() {
    sim.add_window(platform::SimWindow{.id = 7,
                                       .pid = kApp,
                                       .title = std::string("Sign in"),
                                       .class_name = "TestWindow",
                                       .rect = PixelRect{0, 0, int(kWidth), int(kHeight)}});
    sim.set_foreground(7);
    p = sim.platform();
    p.accessibility = a11y;
    p.ocr = std::make_shared<testing::ScriptedOcr>(engine);
    services.focused_field = [this](platform::MonoTime) -> std::optional<FocusedText> {
      if (act_unanswered) {
        ++a11y->unanswered_count;
        return std::nullopt;
      }
      return act_field;
    };
    services.read_clipboard_text = [this]() -> std::optional<std::string> { return act_text; };
    services.selected_text = [this]() -> std::optional<std::string> { return act_text; };
    services.clipboard_password_hint = [this] { return act_hint; };
  }

  // The text the act's route stored in its step.
  std::string stored(const Act& act) {
    act_field = act.field;
    act_text = act.text;
    act_hint = act.hint;
    act_unanswered = act.unanswered;
    switch (act.route) {
      case Route::typing: {
        TypingRun run = act.run.value_or(TypingRun{});
        if (!act.run) {
          run.typed = act.text;
          run.pid = kApp;
          if (act.field) {
            run.key_field = act.field;
            run.key_readings = {*act.field};
            run.history = std::vector<FocusedText>{*act.field};
            run.at_flush = act.field;
          }
          run.ended_at_flush = true;
        }
        run.browser = act.browser;
        run.unanswered = act.unanswered;
        return decide_typing_run(std::move(run), *secrets).text;
      }
      case Route::paste: return key_after_text("KeyV");
      case Route::select_all: return key_after_text("KeyA");
      case Route::copy:
      case Route::cut: {
        reset_steps(key_step("copy"));
        crop_copy_worker(worker_context(), CropJob{dir.path() / "none.jpg", "copy", shared.generation->current(), 0, 0,
                                                   int(kWidth), int(kHeight), 0});
        return snapshot().at(0).description;
      }
      case Route::click: {
        a11y->at_point.reset();
        if (act.field) {
          ElementAtPoint e{"", PixelRect{300, 250, 200, 30}, std::nullopt};
          e.pid = act.field->pid;
          e.element = act.field->element;
          e.is_password = act.field->is_password;
          a11y->at_point = e;
        }
        engine->set_lines({testing::line(act.text, 300, 150, 40, 20)});
        FrameRing ring;
        push_frame(ring, TimedFrame{ScreenFrame{platform::SimPlatform::solid(kWidth, kHeight, 0xFF808080), 0, 0},
                                    sim.clock().now()});
        auto step = record_click_step(p, shared, 400, 300, sim.clock().now(), ring, false, "left", std::nullopt,
                                      std::nullopt, write_jpeg, secrets.get());
        if (!step || step->uia_anchor.empty()) return "(no step)";
        return nlohmann::json::parse(step->uia_anchor)["ocr"].get<std::string>();
      }
    }
    return {};
  }

  std::string key_after_text(const char* key) {
    reset_steps(key_step("key"));
    const KeyStepRow row = combination_row(true, false, false, false, key);
    KeyAfterJob job{row.plan, ScreenFrame{platform::SimPlatform::solid(kWidth, kHeight, 0xFF808080), 0, 0},
                    shared.generation->current(), "key", kApp};
    key_after_worker(worker_context(), std::move(job));
    return snapshot().at(0).description;
  }

  WorkerContext worker_context() { return WorkerContext{p, shared, services, steps, tracker, secrets}; }

  platform::Platform p;
  std::shared_ptr<testing::FocusFake> a11y = std::make_shared<testing::FocusFake>();
  std::shared_ptr<testing::ScriptedEngine> engine = std::make_shared<testing::ScriptedEngine>();
  std::shared_ptr<RecordingSecrets> secrets = std::make_shared<RecordingSecrets>();
  std::optional<FocusedText> act_field;
  std::optional<std::string> act_text;
  bool act_hint = false;
  bool act_unanswered = false;
};

struct Case {
  const char* name;
  // One recording, in order; the last act's stored text is the row's.
  std::vector<Act> acts;
  // The last act's text is stored whole; otherwise nothing of it is.
  bool kept;
};

// Every route a text takes into a step, and every way a recording learns
// that a text is a password. The password is "hunter2" wherever it appears.
TEST_F(RecordingSecrecy, EveryRouteAsksTheRecordingsOneRule) {
  const std::vector<Case> cases = {
      // Typing.
      {"typing into an ordinary field", {{Route::typing, notes, "hello"}}, true},
      {"typing into a password field", {{Route::typing, pw, "hunter2"}}, false},
      {"typing after the field's eye was used: the run reads it as text",
       {{Route::typing, std::nullopt, "hunter2", false, false, false,
         TypingRun{.typed = "hunter2", .pid = kApp, .key_field = pw, .key_readings = {pw}, .at_flush = shown}}},
       false},
      {"an autofocused password field the page leaves after the last key",
       {{Route::typing, std::nullopt, "hunter2", false, false, false,
         TypingRun{.typed = "hunter2",
                   .pid = kApp,
                   .key_field = pw,
                   .key_readings = {pw},
                   .history = std::vector<FocusedText>{pw, field("", "remember")},
                   .at_flush = field("", "remember"),
                   .ended_at_flush = true}}},
       false},
      {"a browser that exposes no fields", {{Route::typing, std::nullopt, "hunter2", false, false, true}}, false},
      {"revealed before typing, its password role read at the click",
       {{Route::click, pw, ""}, {Route::click, eye, ""}, {Route::typing, shown, "hunter2"}},
       false},
      {"typed on into a field read as a password field in an earlier run",
       {{Route::typing, pw, "hunter2"}, {Route::typing, shown, "x"}},
       false},
      {"the user name typed after the password field",
       {{Route::typing, pw, "hunter2"}, {Route::typing, user, "alice"}},
       true},
      {"the password typed again into another field",
       {{Route::typing, pw, "hunter2"}, {Route::typing, notes, "hunter2"}},
       false},
      {"the service up but answering no reading", {{Route::typing, std::nullopt, "hunter2", false, true}}, false},
      {"a reading answered though another was not", {{Route::typing, notes, "hello", false, true}}, true},
      // Paste.
      {"a paste into a password field", {{Route::paste, pw, "hunter2"}}, false},
      {"a paste into a field revealed earlier", {{Route::click, pw, ""}, {Route::paste, shown, "hunter2"}}, false},
      {"a paste of what was typed into a password field",
       {{Route::typing, pw, "hunter2"}, {Route::paste, notes, "hunter2\n"}},
       false},
      {"a paste of what was copied from a password field",
       {{Route::copy, pw, "hunter2"}, {Route::paste, notes, "hunter2"}},
       false},
      {"a paste of a password manager's entry", {{Route::paste, notes, "hunter2", true}}, false},
      {"a paste while the service answers nothing", {{Route::paste, std::nullopt, "hunter2", false, true}}, false},
      {"a paste of an ordinary text", {{Route::typing, pw, "hunter2"}, {Route::paste, notes, "hello"}}, true},
      // Copy and cut.
      {"a copy of a password manager's entry", {{Route::copy, notes, "hunter2", true}}, false},
      {"a cut from a revealed password field", {{Route::click, pw, ""}, {Route::cut, shown, "hunter2"}}, false},
      {"a copy of an ordinary text", {{Route::copy, notes, "hello"}}, true},
      // Select-all.
      {"select-all in a revealed password field",
       {{Route::typing, pw, "hunter2"}, {Route::select_all, shown, "hunter2"}},
       false},
      {"select-all in an ordinary field", {{Route::select_all, notes, "hello"}}, true},
      // The text recognised near a click.
      {"a click into a password field", {{Route::click, pw, "•••••••"}}, false},
      {"a click into a revealed password field", {{Route::click, pw, ""}, {Route::click, shown, "hunter2"}}, false},
      {"a click on an unnamed ordinary control", {{Route::click, notes, "Search"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secrets = std::make_shared<RecordingSecrets>();
    std::string last;
    for (const Act& act : c.acts) last = stored(act);
    const std::string text = c.acts.back().text;
    if (c.kept) {
      EXPECT_EQ(last, text);
    } else {
      EXPECT_EQ(last.find(text.empty() ? "hunter2" : text), std::string::npos) << last;
      EXPECT_NE(last, text);
    }
  }
}

}  // namespace
}  // namespace sarvik::recorder
