// A recording made through the running program on a private Xvfb server: the
// page's calls go over the loopback bridge, real input comes from xdotool,
// and the stored recording comes back with its pictures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/needs.h"
#include "x11/editor_screen.h"
#include "x11/program_run.h"

namespace sarvik {
namespace {

using namespace std::chrono_literals;

class RecordingEndToEnd : public testing::EditorScreen {
 protected:
  void SetUp() override {
    EditorScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display()))
        << "the program printed no bridge line";
  }

  json::Value invoke(const std::string& cmd, const json::Value& args) { return app_.invoke(cmd, args); }
  std::optional<std::string> wait_for_output(const std::string& text) { return app_.wait_for_output(text); }

  testing::ProgramRun app_;
};

TEST_F(RecordingEndToEnd, ClicksAndTypingComeBackWithTheirScreenshots) {
  const json::Value started = invoke("start_recording", {{"recordSelf", false}, {"targetWindow", nullptr}});
  ASSERT_TRUE(started.is_string());
  const std::string id = started.get<std::string>();
  EXPECT_EQ(invoke("get_active_recording", json::Value::object()), (json::Value{{"id", id}, {"is_paused", false}}));
  ASSERT_TRUE(wait_for_output("[HOOK] hooks installed"));
  std::this_thread::sleep_for(500ms);  // the first frames are in the ring

  xdotool("mousemove 200 150 click 1");
  std::this_thread::sleep_for(1500ms);  // apart by more than the merge rules' double-click time
  xdotool("mousemove 900 600 click 1");
  std::this_thread::sleep_for(700ms);
  xdotool("type --delay 60 hello");
  ASSERT_TRUE(wait_for_output("[BG] idle flush: buffer=(5 bytes)"));

  EXPECT_EQ(invoke("finish_recording", {{"id", id}}), nullptr);
  EXPECT_EQ(invoke("get_active_recording", json::Value::object()), nullptr);

  const json::Value loaded = invoke("load_recording", {{"id", id}});
  ASSERT_TRUE(loaded.is_object());
  EXPECT_EQ(loaded["recording"]["app_name"], "Notes - Editor");
  EXPECT_EQ(loaded["recording"]["title"].get<std::string>().rfind("录制 ", 0), 0u);
  const json::Value& steps = loaded["steps"];
  ASSERT_TRUE(steps.is_array());
  std::vector<json::Value> clicks;
  std::string typed;
  for (const auto& s : steps) {
    if (s["action_type"] == "click") clicks.push_back(s);
    typed += s["description"].get<std::string>();
  }
  ASSERT_EQ(clicks.size(), 2u) << steps.dump();
  EXPECT_EQ(clicks[0]["x"], 200);
  EXPECT_EQ(clicks[0]["y"], 150);
  EXPECT_EQ(clicks[1]["x"], 900);
  EXPECT_EQ(clicks[1]["y"], 600);
  // A typing step of its own, or folded into the click before it.
  EXPECT_EQ(typed, "hello");
  for (const auto& s : clicks) EXPECT_EQ(s["window_title"], "Notes - Editor");
  for (const auto& s : steps) {
    ASSERT_TRUE(s["screenshot_base64"].is_string()) << s["title"];
    ASSERT_TRUE(s["before_screenshot_base64"].is_string()) << s["title"];
    // A JPEG in Base64 begins with the encoded start-of-image marker.
    EXPECT_EQ(s["screenshot_base64"].get<std::string>().rfind("/9j/", 0), 0u);
  }
}

// The same program on a session with an accessibility bus whose switch is
// off: a recording turns it on, so that browsers expose their fields, and its
// end turns it off again.
class RecordingWithAccessibilityBus : public testing::EditorScreen {
 protected:
  void SetUp() override {
    EditorScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto dbus = testing::find_program("dbus-daemon");
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    SARVIK_NEEDS("dbus-daemon", "at-spi2-core", "libglib2.0-bin");
    ASSERT_TRUE(dbus && ::access(launcher, X_OK) == 0 && testing::find_program("gdbus"));
    // A bus that starts no services, which would outlive the test.
    const auto address = testing::start_session_bus(session_bus_, *dbus, dir_.path());
    ASSERT_TRUE(address) << "the session bus did not come up";
    env_.push_back(std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", *address));
    env_.push_back(std::make_unique<testing::ScopedEnv>("DISPLAY", server_.display()));
    {
      // The launcher keeps the switch in the desktop's settings; in memory
      // here, where no settings service runs.
      testing::ScopedEnv settings("GSETTINGS_BACKEND", "memory");
      ASSERT_TRUE(launcher_.start({launcher, "--launch-immediately"}));
    }
    ASSERT_TRUE(wait_for_switch(false)) << "the accessibility bus launcher did not answer";
    ASSERT_TRUE(app_.start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display()))
        << "the program printed no bridge line";
  }

  static std::string switch_state() {
    return testing::command_output(
        "gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method "
        "org.freedesktop.DBus.Properties.Get org.a11y.Status IsEnabled 2>/dev/null");
  }
  bool wait_for_switch(bool on) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (switch_state() == (on ? "(<true>,)" : "(<false>,)")) return true;
      if (app_.port() != 0)
        app_.pass_output(100ms);
      else
        std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  testing::Child session_bus_;
  testing::Child launcher_;
  testing::ProgramRun app_;
};

TEST_F(RecordingWithAccessibilityBus, OnWhileRecordingAndOffAgainAfter) {
  for (const char* end : {"finish_recording", "cancel_recording"}) {
    SCOPED_TRACE(end);
    const json::Value started = app_.invoke("start_recording", {{"recordSelf", false}, {"targetWindow", nullptr}});
    ASSERT_TRUE(started.is_string());
    EXPECT_EQ(switch_state(), "(<true>,)");
    EXPECT_EQ(app_.invoke(end, {{"id", started}}), nullptr);
    EXPECT_TRUE(wait_for_switch(false)) << switch_state();
  }
}

}  // namespace
}  // namespace sarvik

namespace sarvik {
namespace {

using namespace std::chrono_literals;

// The editor's screen with a file named after the program open in it.
class LastTypingStep : public testing::EditorScreen {
 protected:
  void SetUp() override {
    EditorScreen::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(named_.start({(dir_.path() / "editor").string(), server_.display(),
                              "0,0,1280,800,ffffff,Editor,Sarvik notes.txt - Editor"}));
    ASSERT_EQ(named_.read_line(20000), "ready");
  }

  testing::Child named_;
};

// The typing that ends a recording, stopped as soon as its idle flush has
// begun, is in the finished recording and in the export a later start of
// the program makes; a few times over, so that no timing of the stop loses
// it.
TEST_F(LastTypingStep, StoppedRightAfterItsIdleFlushItIsKeptThroughARestart) {
  auto app = std::make_unique<testing::ProgramRun>();
  ASSERT_TRUE(app->start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display()));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string word = "word" + std::to_string(round) + "q";
    const json::Value started = app->invoke("start_recording", {{"recordSelf", false}, {"targetWindow", nullptr}});
    ASSERT_TRUE(started.is_string());
    const std::string id = started.get<std::string>();
    ASSERT_TRUE(app->wait_for_output("[HOOK] hooks installed"));
    xdotool("mousemove " + std::to_string(300 + 100 * round) + " 300 click 1");
    ASSERT_TRUE(app->wait_for_output("mouse up"));
    xdotool("type --delay 80 " + word);
    ASSERT_TRUE(app->wait_for_output("[BG] idle flush"));
    EXPECT_EQ(app->invoke("finish_recording", {{"id", id}}), nullptr);
    const json::Value loaded = app->invoke("load_recording", {{"id", id}});
    std::string descriptions;
    for (const auto& s : loaded["steps"]) descriptions += s["description"].get<std::string>() + "\n";
    EXPECT_NE(descriptions.find(word), std::string::npos) << descriptions;

    ASSERT_TRUE(app->end_with(SIGTERM, 60s));
    app = std::make_unique<testing::ProgramRun>();
    ASSERT_TRUE(app->start(SARVIK_PROGRAM, dir_.path(), "x11", server_.display()));
    const std::string exported = (dir_.path() / ("guide" + std::to_string(round) + ".md")).string();
    EXPECT_EQ(app->invoke("export_recording", {{"id", id}, {"format", "markdown"}, {"outputPath", exported}})["path"],
              exported);
    EXPECT_NE(testing::read_file(exported).find(word), std::string::npos) << testing::read_file(exported);
  }
}

}  // namespace
}  // namespace sarvik
