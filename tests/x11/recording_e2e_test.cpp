// A recording made through the running program on a private Xvfb server: the
// page's calls go over the loopback bridge, real input comes from xdotool,
// and the stored recording comes back with its pictures.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace sarvik
