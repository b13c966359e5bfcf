#include "recorder/builders/click_step.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "platform/sim/sim_platform.h"
#include "recorder/apps/target_windows.h"
#include "recorder/image_helpers.h"
#include "recorder/scripted_ocr.h"
#include "recorder/text/text_recognition.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

namespace fs = std::filesystem;
using platform::Monitor;
using platform::Point;
using platform::SimPlatform;
using platform::SimWindow;
using testing::decode_jpeg;
using testing::line;
using testing::near;
using testing::paint_watermark;
using testing::px;
using testing::screenshot_files;
using testing::ScriptedEngine;
using testing::ScriptedOcr;
using Rgba = std::array<std::uint8_t, 4>;
using std::chrono::milliseconds;

constexpr Rgba kRing{231, 76, 60, 255};
constexpr Rgba kWhitePixel{255, 255, 255, 255};

Image white(std::uint32_t w, std::uint32_t h) { return SimPlatform::solid(w, h, 0xFFFFFFFF); }

// Grey and black blocks: busy enough for a click template.
Image textured(std::uint32_t w, std::uint32_t h) {
  Image image(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const std::uint8_t v = ((x / 5 + y / 5) % 2) ? 200 : 30;
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  return image;
}

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

class ClickStepTest : public ::testing::Test {
 protected:
  sarvik::testing::TempDir home;
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  SimPlatform sim;
  platform::MonoTime t0 = sim.clock().now();

  FrameRing ring_of(Image image, std::int32_t ox, std::int32_t oy, platform::MonoTime at) {
    FrameRing ring;
    push_frame(ring, TimedFrame{ScreenFrame{std::move(image), ox, oy}, at});
    return ring;
  }

  // A window under the whole screen, so the point has an anchor.
  void add_window_under_point(PixelRect rect) {
    sim.add_window(
        SimWindow{.id = 7, .pid = 4242, .title = std::string("Editor"), .class_name = "TestWindow", .rect = rect});
  }
};

TEST_F(ClickStepTest, FrameNearestThePressOnAMonitorLeftOfTheOrigin) {
  FrameRing ring;
  // The older frame is a different picture on a different monitor: the
  // press lies nearer the second one.
  push_frame(ring, TimedFrame{ScreenFrame{textured(640, 480), 0, 0}, t0});
  push_frame(ring, TimedFrame{ScreenFrame{white(1920, 1080), -1920, 0}, t0 + milliseconds(250)});
  sim.clock().set_unix_ms(1'712'345'678'901);

  auto step = record_click_step(sim.platform(), testing::run_shared(), -1000.5, 300.4, t0 + milliseconds(200), ring,
                                false, "left", std::nullopt);
  ASSERT_TRUE(step);
  // Half away from zero: -1000.5 becomes -1001, then the origin is taken off.
  EXPECT_EQ(step->x, 919);
  EXPECT_EQ(step->y, 300);
  EXPECT_EQ(step->action_type, "click");
  EXPECT_EQ(step->title, "点击");
  EXPECT_EQ(step->window_title, "");
  EXPECT_EQ(step->mouse_button, "left");
  EXPECT_EQ(step->description, "");
  EXPECT_TRUE(step->tip.empty());
  EXPECT_FALSE(step->after_screenshot_path);
  EXPECT_FALSE(step->crop_w || step->crop_h || step->start_x || step->end_x || step->scroll_delta);
  EXPECT_EQ(step->uia_anchor, "");  // no window under the point
  EXPECT_EQ(step->timestamp, 1'712'345'678'901u);
  EXPECT_EQ(step->id.size(), 36u);
  EXPECT_EQ(step->order_index, 0);
  EXPECT_EQ(step->step_number, 0);

  EXPECT_TRUE(starts_with(file_name(step->before_screenshot_path), "click_before_"));
  EXPECT_TRUE(starts_with(file_name(step->screenshot_path), "click_"));
  EXPECT_FALSE(starts_with(file_name(step->screenshot_path), "click_before_"));
  const Image clean = decode_jpeg(sarvik::testing::read_file(step->before_screenshot_path));
  const Image marked = decode_jpeg(sarvik::testing::read_file(step->screenshot_path));
  ASSERT_EQ(clean.width, 1920u);
  ASSERT_EQ(marked.height, 1080u);
  // The ring sits 20 pixels around the step's point in the marked file only.
  for (auto [dx, dy] : {std::pair{20, 0}, {-20, 0}, {0, 20}, {0, -20}}) {
    EXPECT_TRUE(near(px(marked, 919 + dx, 300 + dy), kRing, 40)) << dx << "," << dy;
    EXPECT_TRUE(near(px(clean, 919 + dx, 300 + dy), kWhitePixel, 8));
  }
  EXPECT_TRUE(near(px(marked, 919, 300), kWhitePixel, 8));
}

// Two monitors side by side; the ring holds a picture of each, made while
// the pointer was on it. A press keeps a picture of the monitor it was made
// on, even when the pointer had just crossed over and the other monitor's
// picture is nearer in time.
TEST_F(ClickStepTest, APressKeepsThePictureOfItsOwnMonitor) {
  const Monitor left{0, 0, 1920, 1080, true}, right{1920, 0, 1280, 1024, false};
  sim.set_monitors({left, right});
  struct Row {
    const char* name;
    std::vector<std::pair<Monitor, int>> ring;  // monitor, ms after t0
    Point press;
    int press_ms;
    std::optional<Point> cursor;  // at the direct capture
    Monitor shown;
  };
  const Row rows[] = {
      {"the nearer picture shows the press's monitor", {{left, 0}, {right, 250}}, {2000, 100}, 200, {}, right},
      {"the nearer picture shows the other monitor", {{left, 0}, {right, 250}}, {2000, 100}, 50, {}, right},
      {"back on the first monitor", {{left, 0}, {right, 250}}, {100, 100}, 240, {}, left},
      {"no picture of the press's monitor yet", {{left, 0}, {left, 250}}, {1925, 10}, 260, Point{1930, 12}, right},
      {"a press on no monitor keeps the nearest", {{left, 0}, {right, 250}}, {3300, 100}, 240, Point{0, 0}, right},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FrameRing ring;
    for (const auto& [m, ms] : row.ring)
      push_frame(ring, TimedFrame{ScreenFrame{white(m.width, m.height), m.x, m.y}, t0 + milliseconds(ms)});
    sim.set_cursor(row.cursor);
    auto step = record_click_step(sim.platform(), testing::run_shared(), row.press.x, row.press.y,
                                  t0 + milliseconds(row.press_ms), ring, false, "left", std::nullopt);
    ASSERT_TRUE(step);
    const Image clean = decode_jpeg(sarvik::testing::read_file(step->before_screenshot_path));
    EXPECT_EQ(clean.width, row.shown.width);
    EXPECT_EQ(clean.height, row.shown.height);
    EXPECT_EQ(step->x, row.press.x - row.shown.x);
    EXPECT_EQ(step->y, row.press.y - row.shown.y);
  }
}

TEST_F(ClickStepTest, WatermarkBandLeavesBothFilesAndShiftsTheRow) {
  Image image = white(800, 600);
  paint_watermark(image, 30);
  const FrameRing ring = ring_of(std::move(image), 0, 0, t0);
  ::testing::internal::CaptureStderr();
  auto step = record_click_step(sim.platform(), testing::run_shared(), 400, 200, t0, ring, false, "left", std::nullopt);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(step);
  EXPECT_EQ(step->x, 400);
  EXPECT_EQ(step->y, 170);
  for (const std::string& path : {step->before_screenshot_path, step->screenshot_path}) {
    const Image file = decode_jpeg(sarvik::testing::read_file(path));
    EXPECT_EQ(file.height, 570u);
    EXPECT_TRUE(near(px(file, 100, 0), kWhitePixel, 8));  // the band is gone
  }
  // The ring was drawn before the cut, so it stays on the click point.
  const Image marked = decode_jpeg(sarvik::testing::read_file(step->screenshot_path));
  EXPECT_TRUE(near(px(marked, 420, 170), kRing, 40));
}

TEST_F(ClickStepTest, EmptyRingCapturesTheCursorMonitor) {
  sim.set_monitors({Monitor{0, 0, 320, 240, true}});
  sim.set_cursor(Point{10, 10});
  ::testing::internal::CaptureStderr();
  auto step =
      record_click_step(sim.platform(), testing::run_shared(), 10, 10, t0, FrameRing{}, false, "left", std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[BG] click: ring empty, direct capture\n");
  ASSERT_TRUE(step);
  EXPECT_EQ(sim.capture_count(), 1);

  sim.set_capture_error("no picture");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(
      record_click_step(sim.platform(), testing::run_shared(), 10, 10, t0, FrameRing{}, false, "left", std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[BG] click: ring empty, direct capture\n");
}

TEST_F(ClickStepTest, FailedMarkedFileLeavesTheCleanFile) {
  const FrameRing ring = ring_of(white(200, 100), 0, 0, t0);
  int calls = 0;
  const ScreenshotWriter second_fails = [&](const Image& image, const fs::path& path) -> Result<void> {
    if (++calls == 2) return error("disk full");
    return write_jpeg(image, path);
  };
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(record_click_step(sim.platform(), testing::run_shared(), 50, 50, t0, ring, false, "left", std::nullopt,
                                 std::nullopt, second_fails));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[BG] click screenshot write failed: disk full\n");
  const auto files = screenshot_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(starts_with(files[0].filename().string(), "click_before_"));
  EXPECT_EQ(decode_jpeg(sarvik::testing::read_file(files[0])).width, 200u);

  calls = 1;  // now the first write fails
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(record_click_step(sim.platform(), testing::run_shared(), 50, 50, t0, ring, false, "left", std::nullopt,
                                 std::nullopt, second_fails));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[BG] click before screenshot write failed: disk full\n");
  EXPECT_EQ(screenshot_files().size(), 1u);
}

// A click that closed its window (a dialog's button) is anchored on that
// window or on none: never on the window now below the point.
TEST_F(ClickStepTest, AClickWhoseWindowIsGoneIsNotAnchoredOnTheWindowBelow) {
  add_window_under_point(PixelRect{0, 0, 400, 300});
  sim.add_window(SimWindow{.id = 8,
                           .pid = 4343,
                           .title = std::string("Message"),
                           .class_name = "Dialog",
                           .rect = PixelRect{50, 50, 200, 100}});
  struct Case {
    const char* name;
    std::optional<platform::WindowId> window;
    const char* cls;  // "" for no anchor
  };
  const Case cases[] = {
      {"the window below, clicked", platform::WindowId(7), "TestWindow"},
      {"a dialog closed by the click", platform::WindowId(9), ""},
      {"the hooks named no window", std::nullopt, "TestWindow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameRing ring = ring_of(textured(400, 300), 0, 0, t0);
    ::testing::internal::CaptureStderr();
    auto step = record_click_step(sim.platform(), testing::run_shared(), 300, 250, t0, ring, false, "left",
                                  std::string("Message"), c.window);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(step);
    if (std::string_view(c.cls).empty()) {
      EXPECT_EQ(step->uia_anchor, "");
    } else {
      ASSERT_FALSE(step->uia_anchor.empty());
      EXPECT_EQ(nlohmann::json::parse(step->uia_anchor)["cls"], c.cls);
    }
  }
}

TEST_F(ClickStepTest, ClickTemplateNeedsBusySurroundings) {
  add_window_under_point(PixelRect{0, 0, 400, 300});
  struct Case {
    const char* name;
    Image picture;
    bool has_template;
  };
  Case cases[] = {{"plain white area", white(400, 300), false}, {"busy area", textured(400, 300), true}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameRing ring = ring_of(std::move(c.picture), 0, 0, t0);
    auto step =
        record_click_step(sim.platform(), testing::run_shared(), 100, 80, t0, ring, false, "left", std::nullopt);
    ASSERT_TRUE(step);
    ASSERT_FALSE(step->uia_anchor.empty());
    const auto anchor = nlohmann::json::parse(step->uia_anchor);
    EXPECT_EQ(anchor["cls"], "TestWindow");
    const std::string tpl = anchor["click_template"];
    EXPECT_EQ(!tpl.empty(), c.has_template);
    if (c.has_template) {
      auto bytes = base64::decode(tpl);
      ASSERT_TRUE(bytes);
      const Image small = decode_jpeg(std::string(bytes->begin(), bytes->end()));
      EXPECT_EQ(small.width, 40u);
      EXPECT_EQ(small.height, 40u);
    }
  }
}

TEST_F(ClickStepTest, TemplateAtThePictureEdgeUsesWhatIsThere) {
  // 5 pixels from the left edge the region is 33 x 56, still resized to 40 x 40.
  const std::string tpl = click_template(textured(400, 300), 5, 100);
  ASSERT_FALSE(tpl.empty());
  auto bytes = base64::decode(tpl);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(decode_jpeg(std::string(bytes->begin(), bytes->end())).width, 40u);
  EXPECT_EQ(click_template(textured(400, 300), -40, 100), "");  // region outside the picture
  EXPECT_EQ(click_template(Image{}, 5, 5), "");
}

TEST_F(ClickStepTest, TitleAndButtonFollowTheWindowOfThePress) {
  add_window_under_point(PixelRect{0, 0, 400, 300});
  // The user has moved on to another window by the time the step is built.
  sim.set_foreground(7);
  const FrameRing ring = ring_of(white(400, 300), 0, 0, t0);
  auto step = record_click_step(sim.platform(), testing::run_shared(), 100, 80, t0, ring, true, "right",
                                "Inbox - Google Chrome");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->title, "双击在「Inbox」中");
  EXPECT_EQ(step->mouse_button, "right-double");
  EXPECT_EQ(step->window_title, "Inbox - Google Chrome");
}

TEST(ClickTitle, Table) {
  const std::optional<std::string> titled = std::string("Report - Notes");
  const std::string app = "点击在「" + normalize_app_name("Report - Notes", 10) + "」中";
  struct Case {
    std::optional<std::string> window_title;
    bool is_double;
    std::string button;
    std::string title;
    std::string mouse_button;
  };
  const Case cases[] = {
      {titled, false, "left", app, "left"},
      {titled, false, "right", replace_first_click_word(app, "右键点击"), "right"},
      {titled, true, "left", replace_first_click_word(app, "双击"), "left-double"},
      // the second replacement finds no "点击" any more
      {titled, true, "right", replace_first_click_word(app, "双击"), "right-double"},
      {titled, false, "RIGHT", replace_first_click_word(app, "右键点击"), "right"},
      {titled, false, "middle", app, "left"},
      {std::nullopt, false, "left", "点击", "left"},
      {std::string(), false, "right", "右键点击", "right"},
      {std::nullopt, true, "left", "双击", "left-double"},
      {std::string("Docs - Firefox"), false, "left", "点击在「Docs」中", "left"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button + (c.is_double ? " double " : " ") + c.window_title.value_or("<none>"));
    EXPECT_EQ(click_title(c.window_title, c.is_double, c.button), c.title);
    EXPECT_EQ(click_mouse_button(c.is_double, c.button), c.mouse_button);
  }
}

TEST(ReplaceFirstClickWord, OnlyTheFirstOccurrence) {
  EXPECT_EQ(replace_first_click_word("点击在「点击」中", "双击"), "双击在「点击」中");
  EXPECT_EQ(replace_first_click_word("在「x」中点击", "右键点击"), "在「x」中右键点击");
  EXPECT_EQ(replace_first_click_word("拖拽选中", "双击"), "拖拽选中");
  EXPECT_EQ(replace_first_click_word("", "双击"), "");
}

TEST(NearPointOcrRegion, Table) {
  struct Case {
    std::int32_t w, h, px, py;
    PixelRect region;
  };
  const Case cases[] = {
      {1920, 1080, 960, 540, {640, 380, 640, 320}},    {1920, 1080, 5, 540, {0, 380, 325, 320}},  // near the left edge
      {1920, 1080, 1915, 1075, {1595, 915, 325, 165}},  // near the bottom-right corner
      {300, 100, 150, 50, {0, 0, 300, 100}},            // small picture: half sizes shrink
      {1920, 1080, -400, 540, {0, 380, 0, 320}},        // point far left: nothing to read
  };
  for (const auto& c : cases) EXPECT_EQ(near_point_ocr_region(c.w, c.h, c.px, c.py), c.region) << c.px << "," << c.py;
}

TEST_F(ClickStepTest, TextNearThePointComesFromTheLineHoldingIt) {
  add_window_under_point(PixelRect{0, 0, 1920, 1080});
  // Press at (400, 300): the region starts at (80, 140), so the point is
  // (320, 160) inside it.
  struct Case {
    const char* name;
    std::vector<platform::OcrTextLine> lines;
    std::string ocr;
  };
  const Case cases[] = {
      {"the line holding the point wins", {line("File", 0, 0, 50, 10), line("  Save  ", 300, 150, 40, 20)}, "Save"},
      {"an edge through the point counts", {line("Edge", 280, 160, 40, 30)}, "Edge"},
      {"a blank line is passed over", {line("   ", 300, 150, 40, 20), line("Next", 310, 155, 20, 10)}, "Next"},
      {"no line holds the point", {line("File", 0, 0, 50, 10)}, ""},
  };
  auto engine = std::make_shared<ScriptedEngine>();
  platform::Platform p = sim.platform();
  p.ocr = std::make_shared<ScriptedOcr>(engine);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine->set_lines(c.lines);
    const FrameRing ring = ring_of(textured(1920, 1080), 0, 0, t0);
    auto step = record_click_step(p, testing::run_shared(), 400, 300, t0, ring, false, "left", std::nullopt);
    ASSERT_TRUE(step);
    EXPECT_EQ(nlohmann::json::parse(step->uia_anchor)["ocr"], c.ocr);
    ASSERT_EQ(engine->sizes().size(), 1u);
    EXPECT_EQ(engine->sizes()[0], (std::pair<std::uint32_t, std::uint32_t>{1280, 640}));
  }
  // The crop file lives only while it is read.
  for (const auto& e : fs::directory_iterator(sim.platform().paths->temp_dir()))
    EXPECT_FALSE(starts_with(e.path().filename().string(), "sarvik_anchor_ocr_")) << e.path();
}

// Every element under the pointer is a button named "OK".
class NamedButton : public platform::Accessibility {
 public:
  bool text_pattern_available() override { return false; }
  std::optional<platform::FocusedText> focused_text() override { return std::nullopt; }
  std::optional<std::string> document_text() override { return std::nullopt; }
  std::optional<std::vector<platform::SelectedRange>> selection() override { return std::nullopt; }
  std::optional<PixelRect> focused_element_rect() override { return std::nullopt; }
  std::optional<platform::ElementAtPoint> element_at(Point, platform::ProcessId) override {
    return platform::ElementAtPoint{" OK ", PixelRect{380, 290, 40, 20}, std::nullopt};
  }
};

TEST_F(ClickStepTest, NamedControlNeedsNoRecognition) {
  add_window_under_point(PixelRect{0, 0, 1920, 1080});
  auto engine = std::make_shared<ScriptedEngine>();
  engine->set_lines({line("Save", 300, 150, 40, 20)});
  platform::Platform p = sim.platform();
  p.ocr = std::make_shared<ScriptedOcr>(engine);
  p.accessibility = std::make_shared<NamedButton>();
  const FrameRing ring = ring_of(textured(1920, 1080), 0, 0, t0);
  auto step = record_click_step(p, testing::run_shared(), 400, 300, t0, ring, false, "left", std::nullopt);
  ASSERT_TRUE(step);
  const auto anchor = nlohmann::json::parse(step->uia_anchor);
  EXPECT_EQ(anchor["name"], "OK");
  EXPECT_EQ(anchor["ocr"], "");
  EXPECT_NE(anchor["click_template"], "");  // the template does not depend on the name
  EXPECT_TRUE(engine->sizes().empty());
}

}  // namespace
}  // namespace sarvik::recorder
