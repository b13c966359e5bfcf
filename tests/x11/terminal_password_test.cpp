// A password typed at a terminal's silent prompt (`read -s`, as sudo, ssh
// and passwd prompt) in xterm and in a VTE terminal, while a recording runs
// on a private Xvfb server: no step holds it, and the commands typed at the
// shell's prompt around it are kept whole. Neither terminal is asked for its
// accessible text: the terminal's tty alone tells.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "x11/fake_window_manager.h"
#include "x11/recording_run.h"
#include "x11/xvfb.h"

namespace sarvik {
namespace {

using namespace std::chrono_literals;
using recorder::RecordedStep;

constexpr const char* kSecret = "tz8wq4mv";
constexpr const char* kCommand = "echo done47";

bool until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

struct Terminal {
  const char* name;
  std::vector<std::string> argv;  // after the program's path
};

class TerminalPassword : public ::testing::TestWithParam<Terminal> {
 protected:
  void xdotool(const std::string& args) {
    const std::string command = "DISPLAY=" + server_.display() + " xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  testing::Xvfb server_;
  testing::TempDir dir_;
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_.path() / "config").string()};
  testing::ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
};

TEST_P(TerminalPassword, TheSilentPromptsKeysAreInNoStepAndTheCommandsStayWhole) {
  const Terminal& t = GetParam();
  SARVIK_NEEDS("xvfb", "xdotool", "xterm", "sakura");
  ASSERT_TRUE(server_.start("1280x800x24")) << "Xvfb did not start";
  testing::ScopedEnv display("DISPLAY", server_.display());
  testing::ScopedEnv no_bridge("NO_AT_BRIDGE", "1");
  std::vector<std::string> argv{*testing::find_program(t.name)};
  argv.insert(argv.end(), t.argv.begin(), t.argv.end());
  testing::Child terminal;
  ASSERT_TRUE(terminal.start(argv));

  platform::Platform p = platform::linux_platform(server_.display());
  p.ocr = platform::null_platform().ocr;
  p.accessibility = platform::null_platform().accessibility;
  const auto pid = platform::ProcessId(terminal.pid());
  const auto tty_is = [&](bool canonical, bool echo) {
    return until([&] {
      for (const auto& tty : p.terminals->ttys_of(pid))
        if (tty.canonical == canonical && tty.echo == echo) return true;
      return false;
    });
  };
  // The shell's line editor waits at its prompt.
  ASSERT_TRUE(tty_is(false, false)) << "the terminal's shell never came up";
  ASSERT_TRUE(until([&] { return !p.windows->top_level_windows().empty(); }));
  // The focus follows the pointer: the keys go to the terminal under it.
  ASSERT_TRUE(testing::set_input_focus(server_.display(), 0, 300, 200));

  testing::RecordingRun run(p);
  xdotool("type --delay 60 'read -s v'");
  xdotool("key Return");
  ASSERT_TRUE(tty_is(true, false)) << "read -s never turned the echo off";
  xdotool(std::string("type --delay 60 ") + kSecret);
  xdotool("key Return");
  ASSERT_TRUE(tty_is(false, false)) << "the shell's prompt never came back";
  xdotool(std::string("type --delay 60 '") + kCommand + "'");
  xdotool("key Return");
  const auto typed = [](const std::vector<RecordedStep>& steps) {
    int n = 0;
    for (const auto& s : steps) n += s.action_type == "type";
    return n >= 3;
  };
  EXPECT_TRUE(run.wait_for(typed, 60s));
  run.stop();

  std::string seen;
  bool masked = false, command = false, read = false;
  for (const auto& s : run.steps()) {
    seen += s.action_type + " '" + s.description + "'\n";
    EXPECT_EQ(s.description.find(kSecret), std::string::npos) << s.action_type;
    EXPECT_EQ(s.title.find(kSecret), std::string::npos) << s.action_type;
    masked = masked || (s.action_type == "type" && s.password_masked);
    command = command || s.description == kCommand;
    read = read || s.description == "read -s v";
  }
  EXPECT_TRUE(masked) << seen;
  EXPECT_TRUE(command) << seen;
  EXPECT_TRUE(read) << seen;
}

INSTANTIATE_TEST_SUITE_P(Terminals, TerminalPassword,
                         ::testing::Values(Terminal{"xterm",
                                                    {"-geometry", "100x30+0+0", "-e", "bash", "--norc", "--noprofile"}},
                                           // A VTE terminal.
                                           Terminal{"sakura", {"-e", "bash --norc --noprofile"}}),
                         [](const ::testing::TestParamInfo<Terminal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sarvik
