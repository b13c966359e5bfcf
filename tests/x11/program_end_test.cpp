// The end of the real program on a private Xvfb server: a recording that is
// running or paused when the program is ended (SIGTERM, SIGINT, its window
// closed) is stored with its steps, as the stop button would store it. And
// the first things a user meets: the process's name and --help.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "x11/editor_screen.h"
#include "x11/program_run.h"

// After gtest, whose names Xlib's macros would clash with.
#include <X11/Xlib.h>

namespace sarvik {
namespace {

using namespace std::chrono_literals;

using testing::command_output;

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Asks the window to close the way a window manager's close button does.
bool send_delete_window(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return sent;
}

class ProgramEnd : public testing::EditorScreen {
 protected:
  // Starts a recording in `app` and clicks twice into the editor.
  std::string record_two_clicks(testing::ProgramRun& app, bool record_self) {
    const json::Value started = app.invoke("start_recording", {{"recordSelf", record_self}, {"targetWindow", nullptr}});
    EXPECT_TRUE(started.is_string());
    if (!started.is_string()) return "";
    EXPECT_TRUE(app.wait_for_output("[HOOK] hooks installed"));
    std::this_thread::sleep_for(500ms);  // the first frames are in the ring
    xdotool("mousemove 1100 150 click 1");
    std::this_thread::sleep_for(1500ms);  // apart by more than the double-click time
    xdotool("mousemove 1000 700 click 1");
    // Each click step takes its pictures and recognition, which a busy
    // machine makes slow: the end comes once both are in the list.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (app.transcript().find("click step added, 2 steps") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      app.pass_output(200ms);
    EXPECT_NE(app.transcript().find("click step added, 2 steps"), std::string::npos) << app.transcript();
    return started.get<std::string>();
  }

  // The stored recording's click steps, read by a new run of the program.
  // Finishing simplifies by the merge rules, which may fold the second click
  // into the first; both were saved (the finish line says so).
  std::vector<json::Value> stored_clicks(const std::string& id) {
    testing::ProgramRun again;
    EXPECT_TRUE(again.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display()));
    const json::Value loaded = again.invoke("load_recording", {{"id", id}});
    std::vector<json::Value> clicks;
    if (!loaded.is_object() || !loaded["steps"].is_array()) {
      ADD_FAILURE() << "no stored recording " << id << ": " << loaded.dump();
      return clicks;
    }
    for (const auto& s : loaded["steps"])
      if (s["action_type"] == "click") clicks.push_back(s);
    return clicks;
  }
};

TEST_F(ProgramEnd, ASignalStoresTheRecordingRunningOrPaused) {
  struct Case {
    int signal;
    bool paused;
  };
  for (const Case c : {Case{SIGTERM, false}, Case{SIGINT, true}}) {
    SCOPED_TRACE(strsignal(c.signal));
    testing::ProgramRun app;
    ASSERT_TRUE(app.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display()));
    // Found by its own name, as top and pgrep show it.
    EXPECT_NE(count_of(" " + command_output("pgrep -x sarvik | tr '\\n' ' '"), " " + std::to_string(app.pid()) + " "),
              0);
    const std::string id = record_two_clicks(app, false);
    ASSERT_FALSE(id.empty());
    if (c.paused) {
      EXPECT_EQ(app.invoke("pause_recording", {{"id", id}}), nullptr);
    }

    const auto status = app.end_with(c.signal, 30s);
    ASSERT_TRUE(status) << "the program did not end\n" << app.transcript();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app.transcript();
    EXPECT_NE(app.transcript().find("[shutdown] recording " + id + " stored"), std::string::npos) << app.transcript();

    EXPECT_NE(app.transcript().find("saved to DB (rec_id: " + id + " (2 steps))"), std::string::npos)
        << app.transcript();
    const auto clicks = stored_clicks(id);
    ASSERT_FALSE(clicks.empty()) << app.transcript();
    EXPECT_EQ(clicks[0]["x"], 1100);
    EXPECT_EQ(clicks[0]["y"], 150);
  }
}

TEST_F(ProgramEnd, ClosingTheWindowStoresTheRecording) {
  // No session bus here: the program starts none and says once that it
  // runs without accessibility.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_RUNTIME_DIR");
  testing::ProgramRun app;
  ASSERT_TRUE(app.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display(), true));
  std::string window;
  for (int i = 0; i < 100 && window.empty(); ++i) {
    window = command_output("DISPLAY=" + server_.display() + " xdotool search --name '^岚栈$' 2>/dev/null | head -1");
    if (window.empty()) app.pass_output(200ms);
  }
  ASSERT_FALSE(window.empty()) << "the window did not appear\n" << app.transcript();

  // Out of the way of the clicks into the editor.
  xdotool("windowsize " + window + " 400 300");
  xdotool("windowmove " + window + " 0 0");
  // Without a window manager the program's window keeps the input focus
  // wherever the clicks land.
  const std::string id = record_two_clicks(app, true);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(send_delete_window(server_.display(), std::stoul(window)));
  const auto status = app.wait_for_end(30s);
  ASSERT_TRUE(status) << "the program did not end\n" << app.transcript();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << app.transcript();
  EXPECT_NE(app.transcript().find("[shutdown] recording " + id + " stored"), std::string::npos) << app.transcript();
  EXPECT_EQ(count_of(app.transcript(), "running without accessibility"), 1) << app.transcript();
  EXPECT_NE(app.transcript().find("saved to DB (rec_id: " + id + " (2 steps))"), std::string::npos)
      << app.transcript();
  EXPECT_FALSE(stored_clicks(id).empty()) << app.transcript();
}

TEST(ProgramOptions, HelpListsTheOptionsAndSucceeds) {
  const std::string out = command_output(std::string("'") + SARVIK_PROGRAM + "' --help; echo \"exit=$?\"");
  for (const char* option : {"--headless", "--port", "--test-mode", "--version", "--help"})
    EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
  EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
  EXPECT_EQ(out.find("unknown option"), std::string::npos) << out;
}

}  // namespace
}  // namespace sarvik
