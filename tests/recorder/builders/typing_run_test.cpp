#include "recorder/builders/typing_run.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "recorder/focus_fake.h"

namespace sarvik::recorder {
namespace {

using platform::FocusedText;
using std::chrono::milliseconds;

constexpr platform::ProcessId kApp = 100;
constexpr platform::ProcessId kOther = 300;
const platform::MonoTime t0 = platform::MonoTime{} + std::chrono::seconds(1000);

platform::MonoTime at(int ms) { return t0 + milliseconds(ms); }

// A reading of element `element` of `pid` that took the focus at `since_ms`.
FocusedText read(std::string text, std::string element, bool password = false, int since_ms = 0,
                 platform::ProcessId pid = kApp, std::optional<PixelRect> box = std::nullopt) {
  FocusedText out = testing::field_of(std::move(text), pid, std::move(element), password);
  out.since = at(since_ms);
  out.bounds = box;
  return out;
}

using History = std::vector<FocusedText>;

struct Case {
  const char* name;
  TypingRun run;
  std::string text;
  Secrecy secrecy = Secrecy::none;
  std::optional<std::string> field = std::nullopt;  // the element typed into
  std::optional<PixelRect> box = std::nullopt;      // the field's
  std::vector<std::string> remembered = {};
};

// Every case met on a desktop. Which field the keys went to may rest on the
// press, the application and the last element; whether the run is secret
// rests on every reading taken during it.
TEST(TypingRunDecision, TextFieldSecrecyAndPoint) {
  const PixelRect name_box{1000, 300, 200, 30}, mail_box{1000, 600, 200, 30};
  const FocusedText pw = read("", "pw", true);
  const std::vector<Case> cases = {
      {"an ordinary field: its whole text",
       {.typed = "bc",
        .pid = kApp,
        .key_field = read("abc", "name"),
        .key_readings = {read("abc", "name")},
        .history = History{read("abc", "name")},
        .at_flush = read("abc", "name"),
        .ended_at_flush = true},
       "abc",
       Secrecy::none,
       "name"},
      {"keys handled late go to the field focused at their stamps",
       {.typed = "aa",
        .pid = kApp,
        .press = platform::Point{500, 100},
        .press_time = at(400),
        .key_field = read("", "pw", true, 430),
        .key_readings = {read("", "pw", true, 430)},
        .history = History{read("", "pw", true, 430)},
        .at_flush = read("Send order", "button", false, 930)},
       kPasswordMask,
       Secrecy::password,
       "pw",
       std::nullopt,
       {"pw"}},
      {"the phone number before a password field",
       {.typed = "5551234",
        .pid = kApp,
        .press = platform::Point{100, 100},
        .press_time = at(0),
        .key_field = read("5551234", "phone", false, 20),
        .key_readings = {read("5551234", "phone", false, 20)},
        .history = History{read("5551234", "phone", false, 20)},
        .at_flush = read("", "pw", true, 430)},
       "5551234",
       Secrecy::none,
       "phone",
       std::nullopt},
      {"the field left by the press that began the run: not its field, still masked",
       {.typed = "aa",
        .pid = kApp,
        .press = platform::Point{100, 100},
        .press_time = at(0),
        .key_field = read("", "pw", true, -500),
        .key_readings = {read("", "pw", true, -500)},
        .history = History{read("", "pw", true, -500), read("aa", "name", false, 150)},
        .at_flush = read("", "next", false, 600)},
       kPasswordMask,
       Secrecy::password,
       "name",
       std::nullopt,
       {"pw"}},
      {"a browser joining the bus during the run",
       {.typed = "hunter2",
        .pid = kApp,
        .key_field = pw,
        .key_readings = {pw},
        .history = History{read("Sign in", "document", false, 200)},
        .at_flush = read("Sign in", "document", false, 200),
        .browser = true},
       kPasswordMask,
       Secrecy::password,
       "document",
       std::nullopt,
       {"pw"}},
      {"show password, the eye keeping the focus in the field",
       {.typed = "hunter2",
        .pid = kApp,
        .key_field = pw,
        .key_readings = {pw},
        .history = History{read("hunter2", "pw")},
        .at_flush = read("hunter2", "pw")},
       kPasswordMask,
       Secrecy::password,
       "pw",
       std::nullopt,
       {"pw"}},
      {"show password, the eye taking the focus",
       {.typed = "hunter2",
        .pid = kApp,
        .key_field = pw,
        .key_readings = {pw},
        .history = History{read("hunter2", "pw"), read("", "eye", false, 900)},
        .at_flush = read("", "eye", false, 900)},
       kPasswordMask,
       Secrecy::password,
       "eye",
       std::nullopt,
       {"pw"}},
      {"typing on into a field its toggle shows as text",
       {.typed = "x",
        .pid = kApp,
        .key_field = read("hunter2x", "pw"),
        .key_readings = {read("hunter2x", "pw")},
        .history = History{read("hunter2x", "pw")},
        .at_flush = read("hunter2x", "pw"),
        .ended_at_flush = true,
        .known = {.password_elements = {"pw"}}},
       kPasswordMask,
       Secrecy::password,
       "pw"},
      {"an autofocused password field the page leaves after the last key",
       {.typed = "hunter2",
        .pid = kApp,
        .press = platform::Point{100, 100},
        .press_time = at(0),
        .key_field = read("", "pw", true, -5000),
        .key_readings = {read("", "pw", true, -5000)},
        .history = History{read("", "pw", true, -5000), read("", "remember", false, 1300)},
        .at_flush = read("", "remember", false, 1300),
        .ended_at_flush = true},
       kPasswordMask,
       Secrecy::password,
       "remember",
       std::nullopt,
       {"pw"}},
      {"more focus changes than the service answers",
       {.typed = "hunter2",
        .pid = kApp,
        .key_field = pw,
        .key_readings = {pw},
        .history = History{read("", "f3", false, 3), read("", "f4", false, 4), read("", "f5", false, 5),
                           read("", "f6", false, 6), read("", "f7", false, 7), read("", "f8", false, 8),
                           read("", "f9", false, 9), read("", "f10", false, 10)},
        .at_flush = read("", "f10", false, 10)},
       kPasswordMask,
       Secrecy::password,
       "f10",
       std::nullopt,
       {"pw"}},
      {"a window whose pid is not its elements' application",
       {.typed = "hunter2",
        .pid = kApp,
        .key_readings = {read("", "pw", true, 0, kOther)},
        .history = History{read("", "pw", true, 0, kOther)},
        .at_flush = read("", "pw", true, 0, kOther)},
       kPasswordMask,
       Secrecy::password,
       std::nullopt,
       std::nullopt,
       {"pw"}},
      {"another application's password field read at an idle flush",
       {.typed = "hunter2", .pid = kApp, .at_flush = read("", "pw", true, 0, kOther), .ended_at_flush = true},
       kPasswordMask,
       Secrecy::password,
       std::nullopt,
       std::nullopt,
       {"pw"}},
      {"text typed after a password field",
       {.typed = "alice",
        .pid = kApp,
        .key_field = read("alice", "user", false, 50),
        .key_readings = {read("alice", "user", false, 50)},
        .history = History{read("alice", "user", false, 50)},
        .at_flush = read("alice", "user", false, 50),
        .ended_at_flush = true,
        .known = {.password_elements = {"pw"}}},
       "alice",
       Secrecy::none,
       "user"},
      {"a browser that exposes no fields",
       {.typed = "hunter2", .pid = kApp, .browser = true},
       kPasswordMask,
       Secrecy::possibly},
      {"a browser read only as another application's element",
       {.typed = "hunter2",
        .pid = kApp,
        .history = History{read("x", "terminal", false, 0, kOther)},
        .at_flush = read("x", "terminal", false, 0, kOther),
        .browser = true},
       kPasswordMask,
       Secrecy::possibly},
      {"a browser that exposes its field",
       {.typed = "abc",
        .pid = kApp,
        .key_field = read("abc", "name"),
        .key_readings = {read("abc", "name")},
        .browser = true},
       "abc",
       Secrecy::none,
       "name"},
      {"an application without fields", {.typed = "xyz", .pid = kApp}, "xyz"},
      {"a terminal that showed its keys nowhere, without accessible text",
       {.typed = "s3cret", .pid = kApp, .unshown_in_terminal = true},
       kPasswordMask,
       Secrecy::unshown},
      {"a terminal whose text after the keys lacks them",
       {.typed = "s3cret",
        .pid = kApp,
        .at_flush = read("$ ssh host\npassword: ", "term"),
        .unshown_in_terminal = true},
       kPasswordMask,
       Secrecy::unshown},
      {"a terminal whose text after the keys shows them",
       {.typed = "ls -l",
        .pid = kApp,
        .at_flush = read("remote$ ls -l", "term"),
        .ended_at_flush = true,
        .unshown_in_terminal = true},
       "ls -l",
       Secrecy::none,
       std::nullopt},
      {"another application's text showing the keys does not count",
       {.typed = "s3cret",
        .pid = kApp,
        .at_flush = read("s3cret", "note", false, 0, kOther),
        .unshown_in_terminal = true},
       kPasswordMask,
       Secrecy::unshown},
      {"a reading without the last key: the keys",
       {.typed = "alice@example.com", .pid = kApp, .key_field = read("alice@example.co", "mail")},
       "alice@example.com",
       Secrecy::none,
       "mail"},
      {"the same field read at the flush holds the last key",
       {.typed = "c", .pid = kApp, .key_field = read("ab", "name"), .at_flush = read("abc", "name")},
       "abc",
       Secrecy::none,
       "name"},
      {"the keys' reading holds them before the flush's",
       {.typed = "c", .pid = kApp, .key_field = read("ab c", "name"), .at_flush = read("abc", "name")},
       "ab c",
       Secrecy::none,
       "name"},
      {"an element that does not name itself is no field's",
       {.typed = "c", .pid = kApp, .at_flush = FocusedText{"abc"}, .ended_at_flush = true},
       "c"},
      {"the field's box holds the press",
       {.typed = "a",
        .pid = kApp,
        .press = platform::Point{1010, 305},
        .key_field = read("a", "name", false, 0, kApp, name_box)},
       "a",
       Secrecy::none,
       "name",
       name_box},
      {"a box away from the press is not the field's",
       {.typed = "a",
        .pid = kApp,
        .press = platform::Point{1100, 315},
        .key_field = read("a", "name", false, 0, kApp, mail_box)},
       "a",
       Secrecy::none,
       "name",
       std::nullopt},
      {"the same field's box at the flush",
       {.typed = "a",
        .pid = kApp,
        .key_field = read("a", "name"),
        .at_flush = read("a", "name", false, 0, kApp, name_box)},
       "a",
       Secrecy::none,
       "name",
       name_box},
      {"the next field's box is not the run's",
       {.typed = "a",
        .pid = kApp,
        .key_field = read("a", "name"),
        .at_flush = read("", "mail", false, 0, kApp, mail_box)},
       "a",
       Secrecy::none,
       "name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TypingDecision d = decide_typing_run(c.run);
    EXPECT_EQ(d.text, c.text);
    EXPECT_EQ(d.secrecy, c.secrecy);
    EXPECT_EQ(d.field ? std::optional<std::string>(d.field->element) : std::nullopt, c.field);
    EXPECT_EQ(d.field_box, c.box);
    EXPECT_EQ(d.password_elements, c.remembered);
  }
}

// A silent tty in line mode is a prompt for a password; outside line mode a
// login shell's line editor shows the keys itself, any other reader may not.
TEST(TypingRunDecision, TerminalKeysFromTheTtys) {
  using platform::TtyMode;
  const TtyMode echoing{}, silent_prompt{.canonical = true, .echo = false},
      shell_editor{.canonical = false, .echo = false, .shell_in_front = true},
      raw_program{.canonical = false, .echo = false, .shell_in_front = false},
      raw_echoing{.canonical = false, .echo = true};
  struct TtyCase {
    const char* name;
    std::vector<TtyMode> ttys;
    TerminalKeys keys;
  };
  const std::vector<TtyCase> cases = {
      {"no terminal", {}, TerminalKeys::shown},
      {"a program reading lines it echoes", {echoing}, TerminalKeys::shown},
      {"read -s, sudo, ssh's password prompt", {silent_prompt}, TerminalKeys::silent_prompt},
      {"the shell's prompt", {shell_editor}, TerminalKeys::shown},
      {"an ssh session, an editor", {raw_program}, TerminalKeys::unshown},
      {"a raw mode that echoes", {raw_echoing}, TerminalKeys::shown},
      {"a tab at a password prompt beside the shell's", {shell_editor, silent_prompt}, TerminalKeys::silent_prompt},
      {"a tab in an ssh session beside the shell's", {shell_editor, raw_program}, TerminalKeys::unshown},
  };
  for (const TtyCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal_keys(c.ttys), c.keys);
  }
}

}  // namespace
}  // namespace sarvik::recorder
