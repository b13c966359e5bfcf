#include "recorder/pictures/screenshot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "core/paths.h"
#include "platform/sim/sim_platform.h"
#include "recorder/image_helpers.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

using platform::Monitor;
using platform::Point;
using platform::SimPlatform;
using platform::SimWindow;
using testing::decode_jpeg;
using testing::near;
using testing::px;
using testing::set_px;

using Rgba = std::array<std::uint8_t, 4>;

TEST(CaptureCursorMonitor, ChoosesByEdgesGapsAndPrimary) {
  SimPlatform sim;
  // A at the origin, B to its right (primary, shorter), C to the left and lower.
  const Monitor a{0, 0, 1920, 1080, false}, b{1920, 0, 1280, 1024, true}, c{-1280, 200, 1280, 720, false};
  sim.set_monitors({a, b, c});
  struct Case {
    std::optional<Point> cursor;
    Monitor expected;
  };
  const Case cases[] = {
      {Point{0, 0}, a},       {Point{1919, 1079}, a}, {Point{1920, 0}, b},  // A's right edge belongs to B
      {Point{1919, 1080}, b},  // below A and beside B: nobody's, so the primary
      {Point{-5, 100}, b},     // the gap above C
      {Point{-1280, 200}, c}, {Point{-1, 919}, c},    {std::nullopt, a},  // an unreadable cursor counts as (0, 0)
  };
  for (const auto& k : cases) {
    sim.set_cursor(k.cursor);
    auto frame = capture_cursor_monitor(sim.platform());
    ASSERT_TRUE(frame.ok()) << frame.error();
    EXPECT_EQ(frame->origin_x, k.expected.x);
    EXPECT_EQ(frame->origin_y, k.expected.y);
    EXPECT_EQ(frame->image.width, k.expected.width);
    EXPECT_EQ(frame->image.height, k.expected.height);
  }
  // Without a primary flag the first monitor stands in.
  sim.set_monitors({c, a});
  sim.set_cursor(Point{5000, 5000});
  EXPECT_EQ(capture_cursor_monitor(sim.platform())->origin_x, c.x);
}

TEST(CaptureCursorMonitor, FailureTexts) {
  SimPlatform sim;
  sim.set_monitor_error("no randr");
  EXPECT_EQ(capture_cursor_monitor(sim.platform()).error(), "sim: failed to enumerate monitors: no randr");
  sim.set_monitor_error(std::nullopt);
  sim.set_monitors({});
  EXPECT_EQ(capture_cursor_monitor(sim.platform()).error(), "sim: no monitor found");
  sim.set_monitors({Monitor{0, 0, 10, 10, true}});
  sim.set_capture_error("lost");
  EXPECT_EQ(capture_cursor_monitor(sim.platform()).error(), "sim: failed to capture image: lost");
}

// The target family's windows: 10 is excel.exe, 11 WINWORD.EXE (same
// family), 12 notepad.exe (not in it).
class Composite : public ::testing::Test {
 protected:
  Composite() {
    sim_.set_process(10, "C:\\Office\\excel.exe");
    sim_.set_process(11, "/opt/office/WINWORD.EXE");
    sim_.set_process(12, "/usr/bin/notepad.exe");
  }
  void add(platform::WindowId id, platform::ProcessId pid, PixelRect rect, std::uint32_t fill, bool visible = true) {
    sim_.add_window(SimWindow{.id = id, .pid = pid, .rect = rect, .visible = visible, .fill = fill});
  }
  Result<ScreenFrame> capture() { return capture_target_window_composite(sim_.platform(), "excel.exe"); }
  SimPlatform sim_;
};

TEST_F(Composite, UnionOfMainWindowAndDialogWithTheUncoveredCornerBlack) {
  add(1, 12, {0, 0, 3000, 3000}, 0xFFFFFFFF);               // another program on top: left out
  add(2, 11, {1800, 950, 300, 200}, 0xFF0000FF);            // dialog, red, partly outside the main window
  add(3, 10, {0, 0, 1920, 1080}, 0xFF00FF00);               // main window, green
  add(4, 10, {-500, -500, 3000, 3000}, 0xFFFF0000, false);  // hidden: left out
  auto frame = capture();
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->origin_x, 0);
  EXPECT_EQ(frame->origin_y, 0);
  EXPECT_EQ(frame->image.width, 2100u);
  EXPECT_EQ(frame->image.height, 1150u);
  EXPECT_EQ(px(frame->image, 10, 10), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(px(frame->image, 1850, 1000), (Rgba{255, 0, 0, 255}));  // dialog over the main window
  EXPECT_EQ(px(frame->image, 2050, 10), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(px(frame->image, 10, 1120), (Rgba{0, 0, 0, 0}));

  auto jpeg = encode_jpeg(frame->image);
  ASSERT_TRUE(jpeg.ok());
  const auto decoded = decode_jpeg(*jpeg);
  EXPECT_TRUE(near(px(decoded, 2090, 5), Rgba{0, 0, 0, 255}, 8));
}

TEST_F(Composite, OriginIsTheUnionsTopLeftAndHigherWindowsDrawLast) {
  add(1, 10, {110, 60, 50, 50}, 0xFF0000FF);    // topmost, red
  add(2, 11, {130, 80, 50, 50}, 0xFFFF0000);    // blue
  add(3, 10, {100, 50, 500, 400}, 0xFF00FF00);  // main, green, at the bottom
  auto frame = capture();
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->origin_x, 100);
  EXPECT_EQ(frame->origin_y, 50);
  EXPECT_EQ(px(frame->image, 40, 30), (Rgba{255, 0, 0, 255}));  // (140, 80): red over blue
  EXPECT_EQ(px(frame->image, 70, 70), (Rgba{0, 0, 255, 255}));  // (170, 120): blue only
  EXPECT_EQ(px(frame->image, 300, 300), (Rgba{0, 255, 0, 255}));
}

TEST_F(Composite, EqualAreasKeepTheHigherWindowAsMain) {
  add(1, 10, {0, 0, 400, 300}, 0xFF00FF00);
  add(2, 10, {500, 0, 400, 300}, 0xFFFF0000);
  // Only the main window's failure fails the capture: a failing second
  // window proves the first one is the main window.
  sim_.remove_window(2);
  sim_.add_window(SimWindow{.id = 2, .pid = 10, .rect = {500, 0, 400, 300}, .print_error = "gone"});
  auto frame = capture();
  ASSERT_TRUE(frame.ok()) << frame.error();
  EXPECT_EQ(frame->image.width, 900u);
  EXPECT_EQ(px(frame->image, 600, 10), (Rgba{0, 0, 0, 0}));

  SimPlatform other;
  other.set_process(10, "excel.exe");
  other.add_window(SimWindow{.id = 1, .pid = 10, .rect = {0, 0, 400, 300}, .print_error = "main gone"});
  other.add_window(SimWindow{.id = 2, .pid = 10, .rect = {500, 0, 400, 300}});
  EXPECT_EQ(capture_target_window_composite(other.platform(), "excel.exe").error(), "main gone");
}

TEST_F(Composite, NoVisibleOrNoMainWindow) {
  EXPECT_EQ(capture().error(), "capture_target_window_composite: no visible window for excel.exe");
  add(1, 10, {0, 0, 199, 500}, 0xFF000000);
  add(2, 11, {0, 0, 500, 99}, 0xFF000000);
  add(3, 10, {10, 10, 0, 390}, 0xFF000000);  // empty rectangle: not kept
  EXPECT_EQ(capture().error(), "capture_target_window_composite: no main window for excel.exe");
}

TEST(PrintWindowToImage, FailureTexts) {
  SimPlatform sim;
  EXPECT_EQ(print_window_to_image(sim.platform(), 9).error(), "print_window_to_image: GetWindowRect failed");
  sim.add_window(SimWindow{.id = 1, .rect = {10, 10, 0, 40}});
  EXPECT_EQ(print_window_to_image(sim.platform(), 1).error(), "print_window_to_image: invalid size 0x40");
  // A buffer of more than 2^31 - 1 bytes is refused before anything is read.
  sim.add_window(SimWindow{.id = 2, .rect = {0, 0, 40000, 40000}});
  EXPECT_EQ(print_window_to_image(sim.platform(), 2).error(), "print_window_to_image: invalid size 40000x40000");
}

TEST(CompositeOver, AlphaOverAndClipping) {
  Image canvas(4, 1);
  set_px(canvas, 0, 0, {0, 0, 255, 255});
  set_px(canvas, 1, 0, {0, 0, 255, 255});
  Image top(4, 1);
  set_px(top, 0, 0, {255, 0, 0, 128});     // lands on x = -1: clipped
  set_px(top, 1, 0, {10, 20, 30, 0});      // alpha 0 leaves the canvas
  set_px(top, 2, 0, {255, 0, 0, 128});     // half over opaque blue
  set_px(top, 3, 0, {200, 100, 50, 128});  // half over transparent
  composite_over(canvas, top, -1, 0);
  EXPECT_EQ(px(canvas, 0, 0), (Rgba{0, 0, 255, 255}));
  EXPECT_TRUE(near(px(canvas, 1, 0), Rgba{128, 0, 127, 255}, 1));
  EXPECT_TRUE(near(px(canvas, 2, 0), Rgba{200, 100, 50, 128}, 1));
  EXPECT_EQ(px(canvas, 3, 0), (Rgba{0, 0, 0, 0}));
}

// A 64-pixel-wide white picture has 8 samples a row (x = 0, 8, … 56).
Image white(std::uint32_t height, std::uint32_t width = 64) { return SimPlatform::solid(width, height, 0xFFFFFFFF); }
void paint_row(Image& image, std::uint32_t y, int red, int dark) {
  for (int i = 0; i < 8; ++i) {
    Rgba c{255, 255, 255, 255};
    if (i < red)
      c = {200, 30, 30, 255};
    else if (i < red + dark)
      c = {20, 20, 20, 255};
    set_px(image, std::uint32_t(i * 8), y, c);
  }
}

TEST(CropWatermark, RowsAndCuts) {
  struct Band {
    std::uint32_t from, to;  // inclusive
    int red, dark;
  };
  struct Case {
    const char* name;
    std::uint32_t height;
    std::vector<Band> bands;
    std::uint32_t cut;
  };
  const Case cases[] = {
      {"rows 3-20", 40, {{3, 20, 6, 2}}, 21},
      {"run to row 99 of a tall picture", 150, {{0, 120, 6, 1}}, 100},
      {"five red samples never count", 40, {{3, 20, 5, 3}}, 0},
      {"all red never counts", 40, {{3, 20, 8, 0}}, 0},
      {"too few dark samples", 40, {{3, 20, 6, 0}}, 0},
      {"only the first run counts", 40, {{2, 4, 6, 2}, {10, 12, 6, 2}}, 5},
      {"a one-row picture is never cut", 1, {{0, 0, 6, 2}}, 0},
      {"the last row stays", 2, {{0, 1, 7, 1}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image image = white(c.height);
    for (const auto& b : c.bands)
      for (std::uint32_t y = b.from; y <= b.to && y < c.height; ++y) paint_row(image, y, b.red, b.dark);
    // Marks the first row that must survive a cut.
    if (c.cut > 0) set_px(image, 1, c.cut, {1, 2, 3, 4});
    EXPECT_EQ(crop_watermark(image), c.cut);
    EXPECT_EQ(image.height, c.height - c.cut);
    EXPECT_EQ(image.rgba.size(), std::size_t(64) * 4 * image.height);
    if (c.cut > 0) {
      EXPECT_EQ(px(image, 1, 0), (Rgba{1, 2, 3, 4}));
    }
  }
  Image empty;
  EXPECT_EQ(crop_watermark(empty), 0u);
}

TEST(CropWatermark, LogsTheCutAndTheBand) {
  Image image = white(40);
  for (std::uint32_t y = 3; y <= 20; ++y) paint_row(image, y, 6, 2);
  ::testing::internal::CaptureStderr();
  crop_watermark(image);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[crop_watermark] cropped top 21px (watermark rows 3-20)\n");
}

TEST(DiffRegion, SamplesAndThresholds) {
  Image before = white(40, 40);
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;
    std::uint8_t delta;
    std::optional<PixelRect> expected;
  };
  const Case cases[] = {
      {"identical", {}, 0, std::nullopt},
      {"one sample", {{20, 18}}, 100, PixelRect{8, 6, 28, 28}},
      {"padded width 16 is too narrow", {{0, 6}}, 100, std::nullopt},
      {"inside the top margin", {{8, 0}, {8, 4}, {12, 4}}, 100, std::nullopt},
      {"between samples", {{21, 18}}, 100, std::nullopt},
      {"a difference of exactly the threshold", {{20, 18}}, 28, std::nullopt},
      {"one above the threshold", {{20, 18}}, 29, PixelRect{8, 6, 28, 28}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Image after = before;
    for (auto [x, y] : c.changed) set_px(after, x, y, {255, std::uint8_t(255 - c.delta), 255, 0});
    EXPECT_EQ(diff_region(before, after, 28, 6), c.expected);
  }
  // Alpha is ignored; sizes must match.
  Image alpha_only = before;
  set_px(alpha_only, 20, 18, {255, 255, 255, 0});
  EXPECT_EQ(diff_region(before, alpha_only, 28, 6), std::nullopt);
  EXPECT_EQ(diff_region(before, white(41, 40), 28, 6), std::nullopt);
  EXPECT_EQ(diff_region(Image(), Image(), 28, 6), std::nullopt);
  // Nearly everything changed: none.
  EXPECT_EQ(diff_region(before, SimPlatform::solid(40, 40, 0xFF000000), 28, 6), std::nullopt);
}

TEST(DiffRegion, TheSmallestChangeThatCountsOnAFullHdPicture) {
  // 480 × 269 = 129,120 samples: 52 is the smallest count at 0.0004.
  const Image before = white(1080, 1920);
  for (int count : {51, 52}) {
    Image after = before;
    for (int i = 0; i < count; ++i) set_px(after, std::uint32_t(400 + 4 * i), 506, {0, 0, 0, 255});
    const auto region = diff_region(before, after, 28, 6);
    if (count == 51) {
      EXPECT_EQ(region, std::nullopt);
    } else {
      EXPECT_EQ(region, (PixelRect{388, 494, 4 * 51 + 28, 28}));
    }
  }
}

TEST(CenteredCropRect, Table) {
  struct Case {
    std::array<std::int32_t, 8> args;  // cx, cy, want_w, want_h, image_w, image_h, min_w, min_h
    CenteredCrop expected;
  };
  const Case cases[] = {
      {{100, 100, 50, 40, 800, 600, 0, 0}, {100, 100, 50, 40}},
      {{100, 100, 10, 10, 800, 600, 60, 30}, {100, 100, 60, 30}},
      {{10, 10, 5000, 5000, 800, 600, 0, 0}, {400, 300, 800, 600}},  // larger than the image
      {{790, 10, 100, 50, 800, 600, 0, 0}, {750, 25, 100, 50}},      // pushed in from the edges
      {{5, 6, 1, 0, 0, 0, 0, 0}, {5, 6, 1, 1}},                      // no image
      {{5, 6, 7, 9, -1, 10, 0, 0}, {5, 6, 7, 9}},
      {{3, 3, 0, 1, 800, 600, 0, 0}, {3, 3, 1, 1}},
  };
  for (const auto& c : cases) {
    const auto& a = c.args;
    EXPECT_EQ(centered_crop_rect(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]), c.expected)
        << a[0] << "," << a[1] << " " << a[2] << "x" << a[3] << " in " << a[4] << "x" << a[5];
  }
}

class Files : public ::testing::Test {
 protected:
  Files() : data_env_("XDG_DATA_HOME", dir_.path().string()) {}
  sarvik::testing::TempDir dir_;
  sarvik::testing::ScopedEnv data_env_;
};

TEST_F(Files, JpegKeepsColoursAndDropsAlpha) {
  Image image = SimPlatform::solid(64, 48, 0xFF00FF00);
  for (std::uint32_t y = 0; y < 48; ++y)
    for (std::uint32_t x = 32; x < 64; ++x) set_px(image, x, y, {220, 20, 20, 0});  // transparent red
  const auto path = dir_ / "a.jpg";
  ASSERT_TRUE(write_jpeg(image, path).ok());
  const auto decoded = decode_jpeg(sarvik::testing::read_file(path));
  EXPECT_EQ(decoded.width, 64u);
  EXPECT_EQ(decoded.height, 48u);
  EXPECT_TRUE(near(px(decoded, 8, 8), Rgba{0, 255, 0, 255}, 6));
  EXPECT_TRUE(near(px(decoded, 50, 30), Rgba{220, 20, 20, 255}, 6));
  // Replacing an existing file.
  ASSERT_TRUE(write_jpeg(SimPlatform::solid(8, 8, 0xFF000000), path).ok());
  EXPECT_EQ(decode_jpeg(sarvik::testing::read_file(path)).width, 8u);
}

TEST_F(Files, JpegFailureTexts) {
  EXPECT_EQ(write_jpeg(SimPlatform::solid(4, 4, 0), dir_ / "missing" / "a.jpg").error(),
            "write JPEG: No such file or directory");
  EXPECT_TRUE(write_jpeg(Image(), dir_ / "e.jpg").error().starts_with("JPEG encode: "));
}

TEST_F(Files, ScreenshotPathsAreNewPrivateFiles) {
  db::ScreenshotStore store(paths::temp_dir());
  const auto first = store.reserve("click");
  const auto second = store.reserve("click");
  EXPECT_EQ(first.parent_path(), paths::temp_dir() / "sarvik_screenshots");
  const std::regex name(R"(click_(\d+)_(\d+)\.jpg)");
  std::smatch a, b;
  const std::string first_name = first.filename().string(), second_name = second.filename().string();
  ASSERT_TRUE(std::regex_match(first_name, a, name)) << first_name;
  ASSERT_TRUE(std::regex_match(second_name, b, name)) << second_name;
  EXPECT_EQ(std::stoull(b[2]), std::stoull(a[2]) + 1);
  struct stat st {};
  ASSERT_EQ(::stat(first.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_jpeg(SimPlatform::solid(4, 4, 0), first).ok());
}

TEST_F(Files, ConcurrentScreenshotPathsAreDistinct) {
  constexpr int kThreads = 8, kCalls = 1000;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  db::ScreenshotStore store(paths::temp_dir());
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) names[std::size_t(t)].push_back(store.reserve("key").string());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (const auto& list : names) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), std::size_t(kThreads * kCalls));
}

TEST_F(Files, OcrLogAppendsStampedLines) {
  ocr_log("first");
  ocr_log("second\nline");
  const auto text = sarvik::testing::read_file(paths::temp_dir() / "sarvik_ocr.log");
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\[\d{10}\] first\n\[\d{10}\] second\nline\n)"))) << text;
}

TEST_F(Files, OcrLogKeepsOnlyItsNewestLines) {
  const auto log = paths::temp_dir() / "sarvik_ocr.log";
  ASSERT_TRUE(paths::ensure_private_dir(paths::temp_dir()).ok());
  {
    std::ofstream old(log, std::ios::binary);
    ASSERT_TRUE(old);
    for (int i = 0; old && old.tellp() < std::streamoff(kOcrLogLimitBytes - 20); ++i)
      old << "[1] old line " << i << "\n";
  }
  for (int i = 0; i < 20000; ++i) ocr_log("new line " + std::to_string(i));
  const auto text = sarvik::testing::read_file(log);
  EXPECT_LE(text.size(), kOcrLogLimitBytes);
  EXPECT_GE(text.size(), kOcrLogLimitBytes / 2);
  // Whole lines from the start, the newest at the end, nothing of the oldest.
  EXPECT_TRUE(text.starts_with("[")) << text.substr(0, 40);
  EXPECT_TRUE(text.ends_with("] new line 19999\n"));
  EXPECT_EQ(text.find("old line 0\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(log.string() + ".trim"));
}

TEST(PrivateTextSummary, GivesLengthAndKindsNeverTheText) {
  const std::pair<std::string, std::string> rows[] = {
      {"", "<0 chars>"},
      {"13800138000", "<11 chars: digits>"},
      {"密码 hunter2!", "<11 chars: letters, digits, han, spaces, other>"},
      {"a\xff", "<2 chars: letters, other>"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(private_text_summary(text), expected) << text;
}

TEST(OcrLog, UnwritableFolderIsSilent) {
  sarvik::testing::ScopedEnv data_env("XDG_DATA_HOME", "/proc/sarvik-none");
  ocr_log("dropped");
  EXPECT_FALSE(db::ScreenshotStore(paths::temp_dir()).reserve("x").empty());
}

}  // namespace
}  // namespace sarvik::recorder
