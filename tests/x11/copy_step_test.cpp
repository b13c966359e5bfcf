// A copy on a private Xvfb server: Ctrl+C over the selected text of a GTK
// entry becomes a copy step whose description is the text the entry put on
// the clipboard.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "platform/linux/linux_platform.h"
#include "recorder/builders/workers.h"
#include "recording_run.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "xvfb.h"

namespace sarvik {
namespace {

using namespace std::chrono_literals;
using recorder::RecordedStep;

class CopyStep : public ::testing::Test {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("xvfb", "xdotool");
    ASSERT_TRUE(server_.start("1280x800x24")) << "Xvfb did not start";
    display_env_ = std::make_unique<testing::ScopedEnv>("DISPLAY", server_.display());
    // The entry "hello entry" has the focus once the window prints "ready".
    ASSERT_TRUE(window_.start({SARVIK_A11Y_GTK_CLIENT}));
    ASSERT_EQ(window_.read_line(20000), "ready");
  }

  void xdotool(const std::string& args) {
    const std::string command = "DISPLAY=" + server_.display() + " xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  testing::TempDir dir_;
  testing::ScopedEnv data_home_{"XDG_DATA_HOME", dir_.path().string()};
  // No accessibility bus: GTK must not wait for one.
  testing::ScopedEnv no_bridge_{"NO_AT_BRIDGE", "1"};
  testing::Xvfb server_;
  std::unique_ptr<testing::ScopedEnv> display_env_;
  testing::Child window_;
};

TEST_F(CopyStep, CtrlCOverSelectedTextDescribesTheStepWithTheClipboardText) {
  platform::Platform p = platform::linux_platform(server_.display());
  p.ocr = platform::null_platform().ocr;

  auto workers = std::make_shared<recorder::WorkerTracker>();
  testing::RecordingRun run(p, workers);

  // Ctrl is held while the event thread looks at the key, as a person's is:
  // a modifier already let go counts as stuck.
  xdotool("keydown ctrl key a");
  std::this_thread::sleep_for(300ms);
  xdotool("key c");
  std::this_thread::sleep_for(300ms);
  xdotool("keyup ctrl");
  std::this_thread::sleep_for(300ms);

  run.stop();
  ASSERT_TRUE(workers->wait_for_idle(recorder::kWorkerDrainTimeout));

  std::vector<RecordedStep> steps = run.steps();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].title, "Ctrl+A 全选");
  const RecordedStep& copy = steps[1];
  EXPECT_EQ(copy.action_type, "copy");
  EXPECT_EQ(copy.title, "Ctrl+C 复制");
  EXPECT_EQ(copy.hotkey_combo, "Ctrl+C");
  EXPECT_EQ(copy.description, "hello entry");
  EXPECT_EQ(copy.window_title, "Sarvik accessibility test");
  EXPECT_FALSE(copy.screenshot_path.empty());
  // The copy worker's box lies inside the 1280 × 800 picture.
  ASSERT_TRUE(copy.x && copy.y && copy.crop_w && copy.crop_h);
  EXPECT_LE(*copy.crop_w, 1280);
  EXPECT_LE(*copy.crop_h, 800);
}

// Chords as quick as a script's: every modifier is up again by the time the
// event thread takes the key, and still counts, because the server reported
// it held with the key.
TEST_F(CopyStep, QuickChordsCountWithTheModifiersHeldWhenTheKeyWentDown) {
  platform::Platform p = platform::linux_platform(server_.display());
  p.ocr = platform::null_platform().ocr;

  auto workers = std::make_shared<recorder::WorkerTracker>();
  testing::RecordingRun run(p, workers);

  xdotool("key ctrl+a");
  std::this_thread::sleep_for(300ms);
  xdotool("key ctrl+c");
  ASSERT_TRUE(run.wait_for([](const std::vector<RecordedStep>& s) { return s.size() >= 2; }, 20s));
  // The program's own stop shortcut is no step, and no letter typed either:
  // the idle flush would have made one 1.5 s after the key.
  xdotool("key alt+shift+e");
  std::this_thread::sleep_for(2500ms);

  run.stop();
  ASSERT_TRUE(workers->wait_for_idle(recorder::kWorkerDrainTimeout));
  std::vector<RecordedStep> steps = run.steps();
  std::string titles;
  for (const auto& s : steps) titles += s.title + " | ";
  ASSERT_EQ(steps.size(), 2u) << titles;
  EXPECT_EQ(steps[0].title, "Ctrl+A 全选");
  EXPECT_EQ(steps[1].action_type, "copy");
  EXPECT_EQ(steps[1].hotkey_combo, "Ctrl+C");
  EXPECT_EQ(steps[1].description, "hello entry");
}

}  // namespace
}  // namespace sarvik
