#include "recorder/builders/typing_step.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/sim/sim_platform.h"
#include "recorder/focus_fake.h"
#include "recorder/image_helpers.h"
#include "recorder/text/ui_automation.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

namespace fs = std::filesystem;
using platform::FocusedText;
using platform::SimPlatform;
using std::chrono::milliseconds;
using testing::field_of;

constexpr platform::ProcessId kPid = 100;

FocusedText boxed(FocusedText reading, PixelRect box) {
  reading.bounds = box;
  return reading;
}

class TypingStep : public ::testing::Test {
 protected:
  TypingStep() {
    platform = sim.platform();
    platform.accessibility = focus;
    push_frame(ring, TimedFrame{ScreenFrame{SimPlatform::solid(1920, 1080, 0xFFFFFFFF), 0, 0}, t0});
  }

  // One flush as the event thread makes it after an idle pause.
  void flush(std::string text, std::optional<std::string> title = std::string("Notepad"),
             std::optional<FocusedText> field = std::nullopt, bool allow_merge = false,
             std::optional<std::string> before = std::nullopt, std::optional<platform::Point> click = std::nullopt,
             std::optional<platform::Point> window_click = std::nullopt) {
    TypingRun run{.typed = std::move(text),
                  .pid = kPid,
                  .press = click,
                  .window_press = window_click,
                  .key_field = std::move(field),
                  .at_flush = read_focused_text(platform),
                  .ended_at_flush = true};
    flush_key(platform, testing::run_shared(), std::move(title), steps, decide_typing_run(std::move(run)),
              std::move(before), ring, t0 + milliseconds(250), allow_merge);
  }

  std::vector<RecordedStep> list() { return **steps.lock(); }

  sarvik::testing::TempDir home;
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  SimPlatform sim;
  platform::Platform platform;
  std::shared_ptr<testing::FocusFake> focus = std::make_shared<testing::FocusFake>();
  platform::MonoTime t0 = sim.clock().now();
  FrameRing ring;
  CapturedSteps steps;
};

TEST_F(TypingStep, BuildsOneTypeStepWithItsPicture) {
  sim.clock().set_unix_ms(1'712'000'000'123);
  flush("abc", std::string("Notepad"), std::nullopt, false, std::string("/tmp/before.jpg"));
  const auto all = list();
  ASSERT_EQ(all.size(), 1u);
  const RecordedStep& s = all[0];
  EXPECT_EQ(s.action_type, "type");
  EXPECT_EQ(s.title, "在「Notepad」中输入");
  EXPECT_EQ(s.description, "abc");
  EXPECT_EQ(s.window_title, "Notepad");
  EXPECT_EQ(s.before_screenshot_path, "/tmp/before.jpg");
  EXPECT_TRUE(fs::exists(s.screenshot_path));
  EXPECT_EQ(fs::path(s.screenshot_path).filename().string().rfind("key_", 0), 0u);
  // No focused element: the whole picture.
  EXPECT_EQ(s.x, 960);
  EXPECT_EQ(s.y, 540);
  EXPECT_EQ(s.crop_w, 1920);
  EXPECT_EQ(s.crop_h, 1080);
  EXPECT_EQ(s.timestamp, 1'712'000'000'123u);
  EXPECT_EQ(s.id.size(), 36u);
  EXPECT_FALSE(s.password_masked);
  EXPECT_FALSE(!s.tip.empty() || s.after_screenshot_path || s.start_x || s.scroll_delta);
  EXPECT_EQ(s.hotkey_combo + s.uia_anchor + s.mouse_button, "");
}

TEST_F(TypingStep, EmptyTextMakesNothing) {
  flush("");
  EXPECT_TRUE(list().empty());
}

TEST_F(TypingStep, AMaskedRunStoresTheMaskOnly) {
  flush("hunter2", std::string("Sign in"), field_of("hunter2", kPid, "pw", true));
  const RecordedStep s = list().at(0);
  EXPECT_EQ(s.description, kPasswordMask);
  EXPECT_TRUE(s.password_masked);
}

TEST_F(TypingStep, SecondIdleFlushMergesIntoTheLastTypingStep) {
  struct Case {
    const char* name;
    std::optional<FocusedText> first_field, second_field;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"typed texts are joined", std::nullopt, std::nullopt, "hello world"},
      {"field text replaces", field_of("hello ", kPid), field_of("hello world", kPid), "hello world"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (*steps.lock())->clear();
    flush("hello ", std::string("Notepad"), c.first_field, false, std::string("/tmp/b.jpg"));
    const RecordedStep first = list().at(0);
    ::testing::internal::CaptureStderr();
    flush("world", std::string("Notepad"), c.second_field, true, std::nullopt, platform::Point{200, 115});
    const std::string log = ::testing::internal::GetCapturedStderr();
    const auto all = list();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].description, c.description);
    EXPECT_EQ(all[0].id, first.id);
    EXPECT_EQ(all[0].before_screenshot_path, "/tmp/b.jpg");
    EXPECT_NE(all[0].screenshot_path, first.screenshot_path);  // the newer picture
    EXPECT_EQ(all[0].crop_w, 420);                             // the newer crop box
    EXPECT_NE(log.find("[BG] type merge: merged into step " + first.id + " (desc 11 chars)"), std::string::npos);
  }
}

TEST_F(TypingStep, MergeNeedsAnIdleFlushInTheSameWindowWithoutPasswords) {
  struct Case {
    const char* name;
    std::optional<std::string> second_title;
    bool allow_merge;
    std::optional<FocusedText> first_field;
    std::optional<FocusedText> second_field;
  };
  const std::vector<Case> cases = {
      {"not after an idle flush", std::string("Notepad"), false, std::nullopt, std::nullopt},
      {"another window", std::string("Other"), true, std::nullopt, std::nullopt},
      {"a password step never absorbs", std::string("Notepad"), true, field_of("x", kPid, "pw", true), std::nullopt},
      {"a password step is never absorbed", std::string("Notepad"), true, std::nullopt,
       field_of("x", kPid, "pw", true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (*steps.lock())->clear();
    flush("hello ", std::string("Notepad"), c.first_field);
    flush("world", c.second_title, c.second_field, c.allow_merge);
    EXPECT_EQ(list().size(), 2u);
  }
}

TEST_F(TypingStep, FinalFlushHasNoTitleAndNeverMerges) {
  (*steps.lock())->push_back(RecordedStep{});
  (*steps.lock())->back().action_type = "type";  // a typing step without a window
  flush("bye", std::nullopt, std::nullopt, true);
  const auto all = list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].title, "在「」中输入");
  EXPECT_EQ(all[1].window_title, "");
}

TEST_F(TypingStep, BrowserTitleLosesTheBrowserName) {
  flush("q", std::string("Mail - Google Chrome"));
  EXPECT_EQ(list().at(0).title, "在「Mail」中输入");
}

TEST_F(TypingStep, CropBoxAroundTheFocusedElement) {
  struct Case {
    const char* name;
    std::optional<PixelRect> element;
    std::int32_t removed_rows, width, height;
    TypingCrop crop;
  };
  const std::vector<Case> cases = {
      {"clamped at the top left", PixelRect{100, 100, 200, 30}, 0, 1920, 1080, {210, 140, 420, 280}},
      {"element plus 24 px a side", PixelRect{800, 400, 500, 300}, 0, 1920, 1080, {1050, 550, 548, 348}},
      {"removed rows move it up", PixelRect{800, 400, 200, 30}, 20, 1920, 1060, {900, 395, 420, 280}},
      {"clamped at the bottom right", PixelRect{1850, 1050, 60, 20}, 0, 1920, 1080, {1710, 940, 420, 280}},
      {"no wider than the picture", PixelRect{10, 10, 380, 200}, 0, 400, 250, {200, 125, 400, 250}},
      {"no element: the whole picture", std::nullopt, 0, 1001, 601, {500, 300, 1001, 601}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(typing_crop_box(c.element, c.removed_rows, c.width, c.height), c.crop);
  }
}

// The step sits at the field its keys went to: the box read with them, or
// the press that focused it, else the field's caret, else the last press in
// its window; never the element a later click focused.
TEST_F(TypingStep, PointIsTheFieldTypedInto) {
  struct Case {
    const char* name;
    std::optional<FocusedText> stored;
    std::optional<platform::Point> click;
    std::optional<FocusedText> now;
    std::int32_t x, y, crop_w;
    std::optional<platform::Point> window_click = std::nullopt;
  };
  FocusedText with_caret = field_of("a", kPid, "paragraph");
  with_caret.caret = PixelRect{1050, 400, 1, 20};
  const PixelRect name_box{1000, 300, 200, 30}, mail_box{1000, 600, 200, 30};
  const std::vector<Case> cases = {
      {"the box read with the keys", boxed(field_of("a", kPid), name_box), std::nullopt,
       boxed(field_of("", kPid, "mail"), mail_box), 1100, 315, 420},
      {"the same field's box at the flush", field_of("a", kPid), std::nullopt, boxed(field_of("a", kPid), name_box),
       1100, 315, 420},
      {"the press that focused it", std::nullopt, platform::Point{1100, 315},
       boxed(field_of("", kPid, "mail"), mail_box), 1100, 315, 420},
      {"the box holds the press", boxed(field_of("a", kPid), name_box), platform::Point{1010, 305}, std::nullopt, 1100,
       315, 420},
      {"a box away from the press", boxed(field_of("a", kPid), mail_box), platform::Point{1100, 315}, std::nullopt,
       1100, 315, 420},
      {"a box less than half inside", boxed(field_of("a", kPid), PixelRect{1800, 100, 400, 30}), std::nullopt,
       std::nullopt, 960, 540, 1920},
      {"nothing known of the field", std::nullopt, std::nullopt, boxed(field_of("", kPid, "mail"), mail_box), 960, 540,
       1920},
      {"the caret of a field without a box", with_caret, std::nullopt, std::nullopt, 1050, 410, 420,
       platform::Point{1000, 700}},
      {"the last press in its window", field_of("a", kPid, "paragraph"), std::nullopt, std::nullopt, 1000, 700, 420,
       platform::Point{1000, 700}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (*steps.lock())->clear();
    focus->focused = c.now;
    flush("a", std::string("Notepad"), c.stored, false, std::nullopt, c.click, c.window_click);
    const RecordedStep s = list().at(0);
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
    EXPECT_EQ(s.crop_w, c.crop_w);
  }
}

TEST_F(TypingStep, FrameNearestAQuarterSecondBeforeTheLastKey) {
  ring.clear();
  push_frame(ring, TimedFrame{ScreenFrame{SimPlatform::solid(800, 600, 0xFFFFFFFF), 0, 0}, t0});
  push_frame(ring, TimedFrame{ScreenFrame{SimPlatform::solid(1000, 700, 0xFFFFFFFF), 0, 0}, t0 + milliseconds(300)});
  // The last key came at t0 + 250 ms: the frame at t0 shows the field
  // before it, the later one is nearer the key itself.
  flush("a");
  EXPECT_EQ(list().at(0).crop_w, 800);
}

TEST_F(TypingStep, EmptyRingCapturesDirectly) {
  ring.clear();
  sim.set_monitors({platform::Monitor{0, 0, 640, 480, true}});
  ::testing::internal::CaptureStderr();
  flush("a");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[flush_key] ring empty, direct capture\n"),
            std::string::npos);
  EXPECT_EQ(list().at(0).crop_w, 640);

  (*steps.lock())->clear();
  sim.set_capture_error(std::string("no screen"));
  flush("a");
  EXPECT_TRUE(list().empty());  // the text is lost with the picture
}

TEST_F(TypingStep, UnwritablePictureKeepsTheText) {
  fs::create_directories(paths::temp_dir());
  std::ofstream(paths::temp_dir() / "sarvik_screenshots") << "not a folder";
  ::testing::internal::CaptureStderr();
  flush("abc");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[flush_key] JPEG write failed: "), std::string::npos);
  flush("def", std::string("Other"), std::nullopt, false, std::string("/tmp/b.jpg"));
  const auto all = list();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].description, "abc");
  EXPECT_EQ(all[0].screenshot_path, "");
  EXPECT_EQ(all[0].before_screenshot_path, "");
  EXPECT_EQ(all[1].screenshot_path, "");
  EXPECT_EQ(all[1].before_screenshot_path, "/tmp/b.jpg");
}

TEST_F(TypingStep, FullListDropsTheStepWithALine) {
  for (int i = 0; i < 200; ++i) (*steps.lock())->push_back(RecordedStep{});
  ::testing::internal::CaptureStderr();
  flush("a");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("[flush_key] 录制步骤数已达上限 200，本次步骤已丢弃\n"),
            std::string::npos);
  EXPECT_EQ(list().size(), 200u);
}

TEST_F(TypingStep, BeforePictureOnlyWhenTheRunBegins) {
  std::optional<std::string> path;
  capture_key_before(platform, testing::run_shared(), "already typed", path);
  EXPECT_FALSE(path);
  capture_key_before(platform, testing::run_shared(), "", path);
  ASSERT_TRUE(path);
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(fs::path(*path).filename().string().rfind("key_before_", 0), 0u);

  const std::string kept = *path;
  sim.set_capture_error(std::string("no screen"));
  capture_key_before(platform, testing::run_shared(), "", path);
  EXPECT_EQ(path, kept);
}

}  // namespace
}  // namespace sarvik::recorder
