// Typing through a real input method: an IBus or Fcitx5 daemon of the
// test's own (its own home, configuration and session bus) with its pinyin
// engine, a GTK entry that uses it, and a recording on the same display. The
// keys the engine takes while composing are no text and no step of their
// own; what it commits is the typed text, and only while a run records and
// into a window it records. Skipped where the framework or its pinyin engine
// is not installed.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "recording_run.h"
#include "support/needs.h"
#include "support/office_profile.h"
#include "support/temp_dir.h"
#include "x11/office_text.h"
#include "xvfb.h"

namespace sarvik {
namespace {

using namespace std::chrono_literals;
using recorder::RecordedStep;

const char* const kModulesDir = "/usr/lib/x86_64-linux-gnu/gtk-3.0/3.0.0/immodules/";
const char* const kQueryImModules = "/usr/lib/x86_64-linux-gnu/libgtk-3-0/gtk-query-immodules-3.0";

struct Framework {
  const char* name;
  std::vector<const char*> programs;
  std::vector<std::string> files;  // engine, toolkit module, ...
  const char* gtk_module;          // GTK_IM_MODULE
  const char* xmodifiers;
};

const Framework kIbus{
    "ibus",
    {"ibus-daemon", "ibus"},
    {"/usr/libexec/ibus-engine-libpinyin", "/usr/libexec/ibus-memconf", std::string(kModulesDir) + "im-ibus.so"},
    "ibus",
    "@im=ibus"};
const Framework kFcitx5{"fcitx5",
                        {"fcitx5", "fcitx5-remote"},
                        {"/usr/lib/x86_64-linux-gnu/fcitx5/libpinyin.so", std::string(kModulesDir) + "im-fcitx5.so"},
                        "fcitx",
                        "@im=fcitx"};

class InputMethod : public ::testing::TestWithParam<const Framework*> {
 protected:
  void SetUp() override {
    const Framework& f = *GetParam();
    std::vector<const char*> programs{"Xvfb", "xdotool", "dbus-daemon"};
    programs.insert(programs.end(), f.programs.begin(), f.programs.end());
    SARVIK_NEEDS("xvfb", "xdotool", "dbus-daemon", "libgtk-3-dev");
    if (&f == &kIbus)
      SARVIK_NEEDS("ibus", "ibus-libpinyin", "ibus-gtk3");
    else
      SARVIK_NEEDS("fcitx5", "fcitx5-pinyin", "fcitx5-frontend-gtk3");
    for (const char* program : programs) ASSERT_TRUE(testing::find_program(program)) << program << " missing";
    for (const std::string& file : f.files) ASSERT_TRUE(std::filesystem::exists(file)) << file << " missing";
    ASSERT_TRUE(std::filesystem::exists(kQueryImModules)) << kQueryImModules << " missing";
    ASSERT_TRUE(server_.start("1024x768x24")) << "Xvfb did not start";

    const auto home = dir_.path() / "home";
    config_ = home / "config";
    std::filesystem::create_directories(config_);
    std::filesystem::create_directories(dir_.path() / "bus");
    // The recorder finds the daemon as a desktop's programs do: IBus through
    // the address file under the configuration folder, named after the
    // display; Fcitx5 on the session bus.
    const std::pair<const char*, std::string> vars[] = {{"DISPLAY", server_.display()},
                                                        {"HOME", home.string()},
                                                        {"XDG_CONFIG_HOME", config_.string()},
                                                        {"XDG_CACHE_HOME", (home / "cache").string()},
                                                        {"XDG_DATA_HOME", (home / "data").string()},
                                                        {"GSETTINGS_BACKEND", "memory"},
                                                        {"NO_AT_BRIDGE", "1"}};
    for (const auto& [name, value] : vars) env_.push_back(std::make_unique<testing::ScopedEnv>(name, value));
    ::unsetenv("IBUS_ADDRESS");
    const auto address = testing::start_session_bus(bus_, *testing::find_program("dbus-daemon"), dir_.path() / "bus");
    ASSERT_TRUE(address) << "no session bus";
    env_.push_back(std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", *address));

    if (&f == &kIbus)
      start_ibus();
    else
      start_fcitx5();
    if (HasFatalFailure()) return;

    // The toolkit's input-method modules are read from a list of the test's
    // own, so the machine's list is neither used nor changed.
    const auto modules = dir_.path() / "immodules.cache";
    const std::string query = std::string(kQueryImModules) + " " + f.files.back() + " > " + modules.string();
    ASSERT_EQ(std::system(query.c_str()), 0) << query;
    {
      testing::ScopedEnv module("GTK_IM_MODULE", f.gtk_module);
      testing::ScopedEnv module_file("GTK_IM_MODULE_FILE", modules.string());
      testing::ScopedEnv modifiers("XMODIFIERS", f.xmodifiers);
      ASSERT_TRUE(window_.start({SARVIK_A11Y_GTK_CLIENT}));
    }
    ASSERT_EQ(window_.read_line(30000), "ready");
    ASSERT_EQ(window_.write_line("focus plain") ? window_.read_line(10000) : std::nullopt, "ok");

    // The engine comes up on its first use; the daemon may answer the first
    // request before it is there.
    if (&f == &kIbus)
      ASSERT_TRUE(eventually(
          [&] {
            run({"ibus", "engine", "libpinyin"});
            return run({"ibus", "engine"}) == "libpinyin";
          },
          60s))
          << "the pinyin engine did not start";
    else
      // 2: the focused window's input method is on.
      ASSERT_TRUE(eventually(
          [&] {
            run({"fcitx5-remote", "-o"});
            return run({"fcitx5-remote"}) == "2";
          },
          60s))
          << "Fcitx5 did not turn its input method on";
  }

  void start_ibus() {
    ASSERT_TRUE(daemon_.start({*testing::find_program("ibus-daemon"), "--panel=disable", "--emoji-extension=disable",
                               "--config=/usr/libexec/ibus-memconf"}));
    ASSERT_TRUE(eventually([&] { return address_file_written(config_ / "ibus" / "bus"); }, 30s))
        << "ibus-daemon wrote no address file";
  }

  void start_fcitx5() {
    // English and pinyin, pinyin the one the switch turns on.
    std::filesystem::create_directories(config_ / "fcitx5");
    std::ofstream(config_ / "fcitx5" / "profile")
        << "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n[Groups/0/Items/0]\nName=keyboard-us\n"
           "Layout=\n\n[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n[GroupOrder]\n0=Default\n";
    ASSERT_TRUE(daemon_.start({*testing::find_program("fcitx5"), "--disable=wayland,waylandim,notificationitem"}));
    ASSERT_TRUE(eventually([&] { return run({"fcitx5-remote"}).has_value(); }, 30s)) << "Fcitx5 did not come up";
  }

  static bool address_file_written(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.file_size(ec) > 0) return true;
    return false;
  }

  // The first line a program prints, when it ends well.
  std::optional<std::string> run(const std::vector<std::string>& args) {
    testing::Child command;
    auto program = testing::find_program(args.front());
    if (!program) return std::nullopt;
    std::vector<std::string> argv{*program};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    if (!command.start(argv)) return std::nullopt;
    auto line = command.read_line(30000);
    int status = 0;
    if (!command.wait_exit(30000, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return line;
  }

  static bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return check();
  }

  void xdotool(const std::string& args) {
    const std::string command = "xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  platform::Platform platform() {
    platform::Platform p = platform::linux_platform(server_.display());
    const platform::Platform none = platform::null_platform();
    p.ocr = none.ocr;
    p.accessibility = none.accessibility;
    return p;
  }

  // Switches to the plain US layout: IBus's xkb engine, Fcitx5's input
  // method off (state 1), where the keys go as typed.
  bool use_plain_layout() {
    if (GetParam() == &kIbus)
      return eventually(
          [&] {
            run({"ibus", "engine", "xkb:us::eng"});
            return run({"ibus", "engine"}) == "xkb:us::eng";
          },
          60s);
    return eventually(
        [&] {
          run({"fcitx5-remote", "-c"});
          return run({"fcitx5-remote"}) == "1";
        },
        60s);
  }

  // Composes `pinyin`, chooses with `key` and waits until the entry shows
  // `text` once more than before.
  void commit(const std::string& pinyin, const std::string& key, const std::string& text) {
    const int before = entry_count(text);
    xdotool("type --delay 150 " + pinyin);
    xdotool("key " + key);
    ASSERT_TRUE(eventually([&] { return entry_count(text) > before; }, 30s)) << text << " never reached the entry";
  }

  int entry_count(const std::string& text) {
    const auto entry = window_.write_line("text plain") ? window_.read_line(10000) : std::nullopt;
    int n = 0;
    for (auto at = entry ? entry->find(text) : std::string::npos; at != std::string::npos;
         at = entry->find(text, at + text.size()))
      ++n;
    return n;
  }

  static std::vector<std::string> typed(const std::vector<RecordedStep>& steps) {
    std::vector<std::string> texts;
    for (const auto& s : steps)
      if (s.action_type == "type") texts.push_back(s.description);
    return texts;
  }

  static bool has_step(const std::vector<RecordedStep>& steps, const std::string& action_type) {
    for (const auto& s : steps)
      if (s.action_type == action_type) return true;
    return false;
  }

  testing::TempDir dir_;
  std::filesystem::path config_;
  testing::Xvfb server_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  testing::Child bus_;
  testing::Child daemon_;
  testing::Child window_;
};

TEST_P(InputMethod, KeysTheEngineTakesAreNoTextAndTheCommittedTextIsTyped) {
  testing::RecordingRun run(platform());
  // A candidate chosen with Space, one with its digit, a composition the
  // Enter key confirms as it stands, then a digit the engine leaves to the
  // field since nothing is being composed.
  xdotool("type --delay 150 nihao");
  xdotool("key space");
  xdotool("type --delay 150 shijie");
  xdotool("key 1");
  xdotool("type --delay 150 ceshi");
  xdotool("key Return");
  xdotool("key 7");
  ASSERT_TRUE(run.wait_for(
      [](const std::vector<RecordedStep>& steps) {
        for (const auto& s : steps)
          if (s.action_type == "type") return true;
        return false;
      },
      30s));
  run.stop();
  std::vector<std::string> texts;
  for (const auto& s : run.steps()) texts.push_back(s.action_type == "type" ? "type " + s.description : s.title);
  EXPECT_EQ(texts, std::vector<std::string>{"type 你好世界ceshi7"});
}

// A pause ends the run's hooks and event thread and a resume starts new
// ones, as finishing one recording and starting the next do: the program's
// one input method serves both runs, and what it commits between them
// belongs to neither.
TEST_P(InputMethod, TextCommittedBetweenTwoRunsIsInNeither) {
  const platform::Platform p = platform();
  {
    testing::RecordingRun first(p);
    ASSERT_NO_FATAL_FAILURE(commit("nihao", "space", "你好"));
    ASSERT_TRUE(first.wait_for([](const auto& steps) { return has_step(steps, "type"); }, 30s));
    first.stop();
    EXPECT_EQ(typed(first.steps()), std::vector<std::string>{"你好"});
  }
  ASSERT_NO_FATAL_FAILURE(commit("shijie", "1", "世界"));
  testing::RecordingRun second(p);
  ASSERT_NO_FATAL_FAILURE(commit("nihao", "space", "你好"));
  ASSERT_TRUE(second.wait_for([](const auto& steps) { return has_step(steps, "type"); }, 30s));
  second.stop();
  EXPECT_EQ(typed(second.steps()), std::vector<std::string>{"你好"});
}

// The keys a run leaves out are no text; neither is what the input method
// composes from them. A click into a recorded window afterwards shows the
// run went past the commit.
TEST_P(InputMethod, TextCommittedInAWindowTheRunLeavesOutIsNoText) {
  struct OwnProcess : platform::Processes {
    OwnProcess(std::shared_ptr<platform::Processes> inner, platform::ProcessId own)
        : inner(std::move(inner)), own(own) {}
    std::optional<std::string> executable_path(platform::ProcessId pid) override { return inner->executable_path(pid); }
    std::vector<std::string> mapped_files(platform::ProcessId pid) override { return inner->mapped_files(pid); }
    platform::ProcessId own_pid() override { return own; }
    std::shared_ptr<platform::Processes> inner;
    platform::ProcessId own;
  };
  testing::Child other;
  ASSERT_TRUE(
      other.start({SARVIK_X11_TEST_CLIENT, server_.display(), "--no-focus", "600,500,200,150,CC3333,other,Other"}));
  ASSERT_EQ(other.read_line(30000), "ready");

  struct Case {
    const char* name;
    bool entry_is_own;  // the entry's program stands for this one
    std::optional<std::string> target_app;
  };
  const Case cases[] = {{"the program's own window", true, std::nullopt},
                        {"an application the run does not target", false, "sarvik_x11_test_client"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Platform p = platform();
    if (c.entry_is_own) p.processes = std::make_shared<OwnProcess>(p.processes, platform::ProcessId(window_.pid()));
    testing::RecordingRun run(p, nullptr, testing::RunFilters{false, c.target_app});
    ASSERT_NO_FATAL_FAILURE(commit("nihao", "space", "你好"));
    xdotool("mousemove 700 575 click 1");
    ASSERT_TRUE(run.wait_for([](const auto& steps) { return has_step(steps, "click"); }, 30s));
    run.stop();
    EXPECT_EQ(typed(run.steps()), std::vector<std::string>{});
  }
}

// With a plain keyboard layout as the engine every key is the window's:
// waiting for the engine's answer loses none of them, in the run's first
// keys as in its last.
TEST_P(InputMethod, APlainLayoutEngineLeavesEveryKeyToTheWindow) {
  ASSERT_TRUE(use_plain_layout());
  const std::string text = "Test ohne Mikrofon";
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(window_.write_line("clear plain") ? window_.read_line(10000) : std::nullopt, "ok");
    testing::RecordingRun recording(platform());
    xdotool("type --delay 80 '" + text + "'");
    ASSERT_TRUE(eventually([&] { return entry_count(text) == 1; }, 30s)) << "the entry never showed the text";
    ASSERT_TRUE(recording.wait_for([](const auto& steps) { return has_step(steps, "type"); }, 30s));
    recording.stop();
    EXPECT_EQ(typed(recording.steps()), std::vector<std::string>{text});
  }
}

// The same in LibreOffice Writer on GTK, whose keys reach the engine
// through the toolkit's input-method module, from the first keys Writer
// gets after it showed its window, as a user starting it and typing at once.
TEST_P(InputMethod, WriterKeepsEveryKeyOfAPlainLayoutEngine) {
  SARVIK_NEEDS("libreoffice-writer", "libreoffice-gtk3", "python3-uno");
  ASSERT_TRUE(use_plain_layout());
  testing::Child writer;
  ASSERT_TRUE(testing::write_office_profile_without_tips(dir_.path() / "office" / "user"));
  const std::string pipe = "sarvik_test_" + std::to_string(::getpid()) + "_" + GetParam()->name;
  {
    const auto modules = dir_.path() / "immodules.cache";
    testing::ScopedEnv module("GTK_IM_MODULE", GetParam()->gtk_module);
    testing::ScopedEnv module_file("GTK_IM_MODULE_FILE", modules.string());
    testing::ScopedEnv modifiers("XMODIFIERS", GetParam()->xmodifiers);
    testing::ScopedEnv plugin("SAL_USE_VCLPLUGIN", "gtk3");
    ASSERT_TRUE(writer.start({*testing::find_program("soffice"), "--writer", "--norestore", "--nologo",
                              "--nofirststartwizard", testing::office_accept_argument(pipe),
                              "-env:UserInstallation=file://" + (dir_.path() / "office").string()}));
  }
  std::optional<std::string> window;
  ASSERT_TRUE(eventually(
      [&] {
        return (window = run({"xdotool", "search", "--onlyvisible", "--name", "Writer"})).has_value();
      },
      120s))
      << "Writer never showed its window";
  // Writer shows its window before its document takes keys: those typed
  // meanwhile are lost, as a user's would be. It is ready once a key shows
  // in the document; the probe is cleared before the recordings.
  ASSERT_TRUE(eventually(
      [&] {
        xdotool("windowfocus --sync " + *window);
        xdotool("mousemove --window " + *window + " 400 300 click 1");
        xdotool("type x");
        return eventually([&] { return !testing::office_document_text(pipe).value_or("").empty(); }, 10s);
      },
      180s))
      << "Writer never showed a key typed into it";
  xdotool("key ctrl+a Delete");
  ASSERT_TRUE(eventually([&] { return testing::office_document_text(pipe) == ""; }, 30s))
      << "Writer kept the probe's text";
  const std::string text = "Test ohne Mikrofon";
  std::string typed_so_far;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    testing::RecordingRun recording(platform());
    xdotool("type --delay 80 '" + text + "'");
    typed_so_far += text;
    // Writer got the keys before the recorder is judged.
    std::optional<std::string> shown;
    ASSERT_TRUE(eventually([&] { return (shown = testing::office_document_text(pipe)) == typed_so_far; }, 60s))
        << "Writer shows \"" << shown.value_or("(nothing)") << "\"";
    ASSERT_TRUE(recording.wait_for([](const auto& steps) { return has_step(steps, "type"); }, 30s));
    recording.stop();
    EXPECT_EQ(typed(recording.steps()), std::vector<std::string>{text});
  }
}

INSTANTIATE_TEST_SUITE_P(Frameworks, InputMethod, ::testing::Values(&kIbus, &kFcitx5),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace sarvik
