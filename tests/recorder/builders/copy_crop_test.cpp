#include "recorder/builders/copy_crop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/paths.h"
#include "recorder/key_step_fixture.h"
#include "recorder/text/selection_bridge.h"

namespace sarvik::recorder {
namespace {

using platform::SimPlatform;
using namespace std::chrono_literals;

class CopyCrop : public testing::KeyStepFixture {
 protected:
  CopyCrop() {
    EXPECT_TRUE(write_jpeg(SimPlatform::solid(kWidth, kHeight, 0xFFF0F0F0), picture_path));
    services.read_clipboard_text = [this] { return clipboard; };
  }

  CropJob job(std::int32_t origin_x = 0, std::int32_t origin_y = 0, std::int32_t trim = 0) {
    return CropJob{picture_path, "c", shared.generation->current(), origin_x, origin_y, kWidth, kHeight, trim};
  }

  void run(CropJob j) {
    std::filesystem::remove(log_path());
    crop_copy_worker(context(), std::move(j));
  }

  static std::filesystem::path log_path() { return paths::temp_dir() / "sarvik_ocr.log"; }
  static std::string log_text() { return sarvik::testing::read_file(log_path()); }

  CenteredCrop crop_of_step() {
    const RecordedStep s = snapshot().at(0);
    if (!(s.x && s.y && s.crop_w && s.crop_h)) return {};
    return CenteredCrop{*s.x, *s.y, *s.crop_w, *s.crop_h};
  }

  std::filesystem::path picture_path = dir / "key.jpg";
  std::optional<std::string> clipboard = std::string("copied text");
};

TEST_F(CopyCrop, EachLevelsBox) {
  struct Case {
    const char* name;
    std::optional<PixelRect> report, selection, highlight, ocr;
    std::int32_t origin_x, origin_y, trim;
    CenteredCrop box;
    const char* log;
    bool asks_accessibility;
  };
  const Case cases[] = {
      // (300, 200, 100 × 20) plus 40 on each side, at least 280 × 120.
      {"web page report",
       PixelRect{300, 200, 100, 20},
       PixelRect{0, 0, 500, 500},
       {},
       {},
       0,
       0,
       0,
       CenteredCrop{350, 210, 280, 120},
       "crop: COPY-L1 sel_rect HIT (text-verified) center (350,210) sel 100x20 box 280x120",
       false},
      // Screen (400, 300) on a frame at (100, 50) with 10 rows trimmed: (300, 240).
      {"accessible selection",
       {},
       PixelRect{400, 300, 200, 40},
       {},
       {},
       100,
       50,
       10,
       CenteredCrop{400, 260, 280, 120},
       "crop: COPY-L1 sel_rect HIT (text-verified) center (400,260) sel 200x40 box 280x120",
       true},
      // A report off the monitor is clamped to nothing; the accessible
      // selection is then not asked, the highlight is.
      {"report off screen, highlight",
       PixelRect{5000, 200, 100, 20},
       PixelRect{0, 0, 500, 500},
       PixelRect{100, 100, 200, 30},
       {},
       0,
       0,
       0,
       CenteredCrop{200, 115, 400, 160},
       "crop: COPY-L1 sel_highlight HIT at (100,100) 200x30",
       false},
      // "copied text" has 10 non-blank characters: width max(156, 170, 800).
      {"OCR",
       {},
       {},
       {},
       PixelRect{50, 60, 120, 20},
       0,
       0,
       0,
       CenteredCrop{400, 80, 800, 160},
       "crop: COPY-L2 OCR HIT at (50,60) 120x20 for <11 chars: letters, spaces>",
       true},
      {"nothing found",
       {},
       {},
       {},
       {},
       0,
       0,
       0,
       CenteredCrop{500, 400, 900, 640},
       "crop: COPY-L3 screen_center_90pct (500,400) box 900x640",
       true},
  };
  for (const auto& c : cases) {
    reset_steps(key_step("c"));
    int accessibility_calls = 0;
    services.find_recent_selection = [&](std::string_view text, std::uint64_t max_age_ms) {
      EXPECT_EQ(text, "copied text");
      EXPECT_EQ(max_age_ms, 3000u);
      return c.report;
    };
    services.wait_selection_rect = [&](std::uint32_t attempts, std::uint64_t interval_ms, std::string_view text) {
      ++accessibility_calls;
      EXPECT_EQ(attempts, 10u);
      EXPECT_EQ(interval_ms, 100u);
      EXPECT_EQ(text, "copied text");
      return c.selection;
    };
    services.sel_highlight = [&](const platform::Image& picture) {
      EXPECT_EQ(picture.width, kWidth);
      EXPECT_EQ(picture.height, kHeight);
      return c.highlight;
    };
    services.locate = [&](const std::filesystem::path& path, std::string_view text) {
      EXPECT_EQ(path, picture_path);
      EXPECT_EQ(text, "copied text");
      return c.ocr;
    };

    run(job(c.origin_x, c.origin_y, c.trim));

    EXPECT_EQ(crop_of_step(), c.box) << c.name;
    EXPECT_NE(log_text().find(c.log), std::string::npos) << c.name << "\n" << log_text();
    EXPECT_EQ(accessibility_calls, c.asks_accessibility ? 1 : 0) << c.name;
    EXPECT_EQ(snapshot().at(0).description, "copied text") << c.name;
  }
}

TEST_F(CopyCrop, UnreadablePictureGoesOnToOcr) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // absent: no file
    const char* log;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "crop: COPY-L1 fs::read failed, trying L2 OCR"},
      {"not a JPEG", "not a picture", "crop: COPY-L1 image load failed, trying L2 OCR"},
  };
  bool highlight_asked = false;
  services.sel_highlight = [&](const platform::Image&) {
    highlight_asked = true;
    return std::optional<PixelRect>();
  };
  for (const auto& c : cases) {
    reset_steps(key_step("c"));
    std::filesystem::remove(picture_path);
    if (c.file) std::ofstream(picture_path) << *c.file;
    run(job());
    const std::string log = log_text();
    EXPECT_NE(log.find(c.log), std::string::npos) << c.name << "\n" << log;
    EXPECT_NE(log.find("crop: COPY-L2 OCR None, trying L3 screen_center_90pct"), std::string::npos) << c.name;
    EXPECT_EQ(crop_of_step(), (CenteredCrop{500, 400, 900, 640})) << c.name;
  }
  EXPECT_FALSE(highlight_asked);
}

TEST_F(CopyCrop, DescriptionOnlyWhenEmptyAndNothingForANewRecording) {
  RecordedStep typed = key_step("c");
  typed.description = "mine";
  push_step(typed);
  run(job());
  EXPECT_EQ(snapshot().at(0).description, "mine");
  EXPECT_EQ(crop_of_step(), (CenteredCrop{500, 400, 900, 640}));

  // An empty clipboard leaves an empty description empty.
  {
    auto guard = steps->lock();
    (*guard)->at(0) = key_step("c");
  }
  clipboard = std::nullopt;
  run(job());
  EXPECT_EQ(snapshot().at(0).description, "");

  // A recording started while the worker slept: nothing is touched.
  clipboard = "copied text";
  {
    auto guard = steps->lock();
    (*guard)->at(0) = key_step("c");
  }
  CropJob stale = job();
  shared.generation->bump();
  run(std::move(stale));
  const RecordedStep s = snapshot().at(0);
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.crop_w, std::int32_t(kWidth));
  EXPECT_EQ(log_text(), "");
}

TEST_F(CopyCrop, BridgeReportOlderThan3sIsIgnored) {
  SelectionStore store;
  services.find_recent_selection = [&](std::string_view text, std::uint64_t max_age_ms) -> std::optional<PixelRect> {
    return store.find(text, max_age_ms, sim.clock().now());
  };
  int accessibility_calls = 0;
  services.wait_selection_rect = [&](std::uint32_t, std::uint64_t, std::string_view) {
    ++accessibility_calls;
    return std::optional<PixelRect>();
  };
  struct Case {
    std::chrono::milliseconds age_at_copy;  // the worker looks 200 ms later
    bool used;
  };
  const Case cases[] = {{2700ms, true}, {2900ms, false}};
  for (const auto& c : cases) {
    reset_steps(key_step("c"));
    accessibility_calls = 0;
    store.remember(RecentSelection{"copied  TEXT", sim.clock().now() - c.age_at_copy, 300, 200, 100, 20});
    run(job());
    EXPECT_EQ(crop_of_step() == (CenteredCrop{350, 210, 280, 120}), c.used) << c.age_at_copy.count();
    EXPECT_EQ(accessibility_calls, c.used ? 0 : 1) << c.age_at_copy.count();
    sim.clock().advance(10s);  // the next case's report is the only fresh one
  }
}

}  // namespace
}  // namespace sarvik::recorder
