#include "recorder/builders/drag_scroll_step.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"
#include "recorder/image_helpers.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

namespace fs = std::filesystem;
using platform::SimPlatform;
using testing::decode_jpeg;
using testing::near;
using testing::paint_watermark;
using testing::px;
using testing::screenshot_files;
using Rgba = std::array<std::uint8_t, 4>;
using std::chrono::milliseconds;

constexpr Rgba kMark{231, 76, 60, 255};
constexpr Rgba kWhitePixel{255, 255, 255, 255};

Image white(std::uint32_t w, std::uint32_t h) { return SimPlatform::solid(w, h, 0xFFFFFFFF); }

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

TEST(DragCropBox, Table) {
  struct Case {
    const char* name;
    std::int32_t w, h, sx, sy, ex, ey, removed;
    DragCrop crop;
  };
  const Case cases[] = {
      {"short drag on a full-HD picture", 1920, 1080, 500, 400, 600, 400, 0, {550, 400, 560, 520}},
      {"400 pixels: three times the extent", 1920, 1080, 500, 500, 900, 500, 0, {700, 500, 1200, 520}},
      {"30 pixels: the extent plus 80 is below the minimum", 1920, 1080, 500, 500, 530, 500, 0, {515, 500, 560, 520}},
      {"tall drag, clamped at the top", 1920, 1080, 500, 200, 500, 500, 0, {500, 450, 560, 900}},
      {"near the top-left corner", 1920, 1080, 10, 10, 60, 20, 0, {280, 260, 560, 520}},
      {"near the bottom-right corner", 1920, 1080, 1900, 1070, 1850, 1060, 0, {1640, 820, 560, 520}},
      {"small picture: the whole picture", 400, 300, 100, 100, 200, 150, 0, {200, 150, 400, 300}},
      {"watermark rows move the box up", 1920, 1050, 500, 400, 600, 400, 30, {550, 370, 560, 520}},
      {"watermark rows, clamped at the top", 1920, 1050, 500, 100, 600, 100, 30, {550, 260, 560, 520}},
      {"pictures below 2 pixels count as 1", 1, 0, 0, 0, 50, 50, 0, {0, 0, 1, 1}},
      {"reversed direction", 1920, 1080, 600, 400, 500, 400, 0, {550, 400, 560, 520}},
  };
  for (const auto& c : cases) EXPECT_EQ(drag_crop_box(c.w, c.h, c.sx, c.sy, c.ex, c.ey, c.removed), c.crop) << c.name;
}

class StepFilesTest : public ::testing::Test {
 protected:
  sarvik::testing::TempDir home;
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  SimPlatform sim;
  platform::MonoTime t0 = sim.clock().now();
};

TEST_F(StepFilesTest, DragOnAMonitorLeftOfTheOriginUsesTheReleaseFrame) {
  FrameRing ring;
  Image at_press = white(1920, 1080);
  Image at_release = white(1920, 1080);
  paint_watermark(at_release, 30);  // only the release frame has the band
  push_frame(ring, TimedFrame{ScreenFrame{std::move(at_press), -1920, 0}, t0});
  push_frame(ring, TimedFrame{ScreenFrame{std::move(at_release), -1920, 0}, t0 + milliseconds(1000)});
  sim.clock().set_unix_ms(1'700'000'123'456);

  auto step = record_drag_step(sim.platform(), testing::run_shared(), -1420.4, 400.5, -1320.6, 400.5,
                               t0 + milliseconds(900), ring, std::nullopt);
  ASSERT_TRUE(step);
  EXPECT_EQ(step->action_type, "drag");
  EXPECT_EQ(step->title, "拖拽选中");
  EXPECT_EQ(step->mouse_button, "");
  EXPECT_EQ(step->uia_anchor, "");
  EXPECT_EQ(step->start_x, -1420);
  EXPECT_EQ(step->start_y, 401);
  EXPECT_EQ(step->end_x, -1321);
  EXPECT_EQ(step->end_y, 401);
  // Picture points (500, 401) to (599, 401); the band moves the box 30 up.
  EXPECT_EQ(step->crop_w, 560);
  EXPECT_EQ(step->crop_h, 520);
  EXPECT_EQ(step->x, 549);
  EXPECT_EQ(step->y, 371);
  EXPECT_FALSE(step->scroll_delta);
  EXPECT_EQ(step->timestamp, 1'700'000'123'456u);
  EXPECT_TRUE(starts_with(name_of(step->before_screenshot_path), "drag_before_"));
  EXPECT_TRUE(starts_with(name_of(step->screenshot_path), "drag_"));

  const Image clean = decode_jpeg(sarvik::testing::read_file(step->before_screenshot_path));
  const Image marked = decode_jpeg(sarvik::testing::read_file(step->screenshot_path));
  EXPECT_EQ(clean.height, 1050u);
  EXPECT_EQ(marked.height, 1050u);
  // The red shaft runs along the drag's row, 30 rows up after the cut.
  EXPECT_TRUE(near(px(marked, 550, 371), kMark, 40));
  EXPECT_TRUE(near(px(clean, 550, 371), kWhitePixel, 8));
}

// A drag from one monitor onto the next, released just after the pointer
// crossed: the picture is of the monitor it ended on.
TEST_F(StepFilesTest, DragOntoTheNextMonitorKeepsThePictureOfWhereItEnded) {
  FrameRing ring;
  push_frame(ring, TimedFrame{ScreenFrame{white(1920, 1080), 0, 0}, t0});
  push_frame(ring, TimedFrame{ScreenFrame{white(1280, 1024), 1920, 0}, t0 + milliseconds(250)});
  auto step = record_drag_step(sim.platform(), testing::run_shared(), 1800, 500, 2100, 500, t0 + milliseconds(50), ring,
                               std::nullopt);
  ASSERT_TRUE(step);
  const Image clean = decode_jpeg(sarvik::testing::read_file(step->before_screenshot_path));
  EXPECT_EQ(clean.width, 1280u);
  EXPECT_EQ(clean.height, 1024u);
}

TEST_F(StepFilesTest, DragWithoutPicturesOrFiles) {
  sim.set_capture_error("no picture");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(record_drag_step(sim.platform(), testing::run_shared(), 10, 10, 100, 10, t0, FrameRing{}, std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[BG] drag: ring empty, direct capture\n");

  FrameRing ring;
  push_frame(ring, TimedFrame{ScreenFrame{white(300, 200), 0, 0}, t0});
  int calls = 0;
  const ScreenshotWriter second_fails = [&](const Image& image, const fs::path& path) -> Result<void> {
    if (++calls == 2) return error("disk full");
    return write_jpeg(image, path);
  };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(
      record_drag_step(sim.platform(), testing::run_shared(), 10, 10, 100, 10, t0, ring, std::nullopt, second_fails));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[BG] drag screenshot write failed: disk full\n");
  const auto files = screenshot_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(starts_with(files[0].filename().string(), "drag_before_"));
}

TEST_F(StepFilesTest, ScrollStepsTitleAndLogLine) {
  FrameRing ring;
  push_frame(ring, TimedFrame{ScreenFrame{white(320, 200), 0, 0}, t0});
  CapturedSteps steps;
  struct Case {
    std::int32_t delta;
    double x, y;
    std::string title;
    std::string log;
    std::int32_t step_x, step_y;
  };
  const Case cases[] = {
      {120, 100, 50, "向上滚动", "[BG] scroll step: delta=120 at (100,50)\n", 100, 50},
      {-240, 812.0, 455.5, "向下滚动", "[BG] scroll step: delta=-240 at (812,455.5)\n", 812, 456},
      {0, -10.5, 0.25, "向下滚动", "[BG] scroll step: delta=0 at (-10.5,0.25)\n", -11, 0},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    record_scroll_step(sim.platform(), testing::run_shared(), c.delta, c.x, c.y, steps, ring);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
  }
  auto guard = steps.lock();
  ASSERT_TRUE(guard);
  const auto& list = **guard;
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const RecordedStep& s = list[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.action_type, "scroll");
    EXPECT_EQ(s.title, cases[i].title);
    EXPECT_EQ(s.scroll_delta, cases[i].delta);
    EXPECT_EQ(s.x, cases[i].step_x);
    EXPECT_EQ(s.y, cases[i].step_y);
    EXPECT_EQ(s.order_index, std::int32_t(i));
    EXPECT_EQ(s.step_number, std::int32_t(i) + 1);
    EXPECT_TRUE(starts_with(name_of(s.screenshot_path), "scroll_"));
    EXPECT_EQ(s.before_screenshot_path, "");
    EXPECT_EQ(s.uia_anchor, "");
    EXPECT_FALSE(s.crop_w || s.start_x || s.end_x);
  }
}

TEST_F(StepFilesTest, ScrollIntoAFullRunIsDroppedSilentlyAfterItsFile) {
  FrameRing ring;
  push_frame(ring, TimedFrame{ScreenFrame{white(64, 64), 0, 0}, t0});
  CapturedSteps steps;
  (*steps.lock())->resize(kMaxStepsPerRun);
  ::testing::internal::CaptureStderr();
  record_scroll_step(sim.platform(), testing::run_shared(), 120, 1, 1, steps, ring);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ((*steps.lock())->size(), kMaxStepsPerRun);
  const auto files = screenshot_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(starts_with(files[0].filename().string(), "scroll_"));
}

TEST_F(StepFilesTest, ScrollWithoutAPictureAddsNothing) {
  sim.set_capture_error("no picture");
  CapturedSteps steps;
  ::testing::internal::CaptureStderr();
  record_scroll_step(sim.platform(), testing::run_shared(), 120, 1, 1, steps, FrameRing{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // silent, unlike clicks and drags
  EXPECT_TRUE((*steps.lock())->empty());
}

}  // namespace
}  // namespace sarvik::recorder
