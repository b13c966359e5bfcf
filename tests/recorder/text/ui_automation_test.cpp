#include "recorder/text/ui_automation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/paths.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

using platform::FocusedText;
using platform::RectF;
using platform::SelectedRange;

// An accessibility service whose focused element the test sets. The
// selection may differ from one call to the next.
class FakeAccessibility : public platform::Accessibility {
 public:
  bool text_available = false;
  std::optional<FocusedText> focused;
  std::optional<std::string> document;
  std::vector<std::optional<std::vector<SelectedRange>>> selections;  // one per call, the last repeats
  std::optional<PixelRect> rect;
  int text_checks = 0;
  int selection_calls = 0;

  bool text_pattern_available() override {
    ++text_checks;
    return text_available;
  }
  std::optional<FocusedText> focused_text() override { return focused; }
  std::optional<std::string> document_text() override { return document; }
  std::optional<std::vector<SelectedRange>> selection() override {
    const std::size_t i = std::size_t(selection_calls++);
    if (selections.empty()) return std::nullopt;
    return selections[std::min(i, selections.size() - 1)];
  }
  std::optional<PixelRect> focused_element_rect() override { return rect; }
  std::optional<platform::ElementAtPoint> element_at(platform::Point, platform::ProcessId) override {
    return std::nullopt;
  }
};

class UiAutomation : public ::testing::Test {
 protected:
  UiAutomation() : data_env_("XDG_DATA_HOME", dir_.path().string()) {
    platform_ = sim_.platform();
    platform_.accessibility = fake_;
  }

  // The OCR log's lines without their time stamps.
  std::vector<std::string> log_lines() const {
    std::ifstream in(paths::temp_dir() / "sarvik_ocr.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }

  std::vector<std::chrono::nanoseconds> sleeps() { return sim_.clock().sleeps(); }

  sarvik::testing::TempDir dir_;
  sarvik::testing::ScopedEnv data_env_;
  platform::SimPlatform sim_;
  std::shared_ptr<FakeAccessibility> fake_ = std::make_shared<FakeAccessibility>();
  platform::Platform platform_;
};

using std::chrono::milliseconds;

TEST_F(UiAutomation, WarmupReportsHowLongTheTextTookToAppear) {
  fake_->text_available = true;
  EXPECT_TRUE(a11y_warmup(platform_, 40, 500));
  EXPECT_EQ(fake_->text_checks, 1);
  EXPECT_TRUE(sleeps().empty());

  fake_->text_available = false;
  EXPECT_FALSE(a11y_warmup(platform_, 3, 500));
  EXPECT_EQ(sleeps(), (std::vector<std::chrono::nanoseconds>{milliseconds(500), milliseconds(500), milliseconds(500)}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "a11y warmup: TextPattern available after ~0ms",
                             "a11y warmup: TextPattern unavailable after 1500 ms (focus stayed on non-text UI)",
                         }));
}

TEST_F(UiAutomation, FocusedAndSelectedText) {
  EXPECT_EQ(read_focused_text(platform_), std::nullopt);
  fake_->focused = FocusedText{"", false};
  EXPECT_EQ(read_focused_text(platform_), std::nullopt);
  // A password field that shows nothing still says it is one.
  fake_->focused = FocusedText{"", true};
  ASSERT_TRUE(read_focused_text(platform_));
  EXPECT_TRUE(read_focused_text(platform_)->is_password);
  fake_->focused = FocusedText{"hunter2", true};
  auto focused = read_focused_text(platform_);
  ASSERT_TRUE(focused);
  EXPECT_EQ(focused->text, "hunter2");
  EXPECT_TRUE(focused->is_password);

  // Without a text interface there is no selection to read.
  fake_->document = "whole text";
  EXPECT_EQ(uia_selected_text(platform_), std::nullopt);
  // The selected ranges joined; empty ones add nothing.
  fake_->selections = {std::vector<SelectedRange>{{"a", {}}, {"", {}}, {"b", {}}}};
  EXPECT_EQ(uia_selected_text(platform_), "ab");
  // Nothing selected: the whole text.
  fake_->selections = {std::vector<SelectedRange>{{"", {}}}};
  EXPECT_EQ(uia_selected_text(platform_), "whole text");
  fake_->selections = {std::vector<SelectedRange>{}};
  EXPECT_EQ(uia_selected_text(platform_), "whole text");
  fake_->document = "";
  EXPECT_EQ(uia_selected_text(platform_), std::nullopt);
}

TEST_F(UiAutomation, SelectionRectangleUnitesMatchingRanges) {
  fake_->selections = {std::vector<SelectedRange>{
      {"Hello World", {{10.4, 20.5, 100, 18}, {10, 38, 50.2, 18}, {500, 500, 0, 10}}},
      {"other text", {{0, 0, 300, 300}}},
  }};
  // Without an expected text every range counts; empty rectangles never do.
  EXPECT_EQ(uia_selection_rect_verified(platform_, std::nullopt), (PixelRect{0, 0, 300, 300}));
  // With one, the range that doesn't match is skipped and logged.
  EXPECT_EQ(uia_selection_rect_verified(platform_, std::string_view("helloworld")), (PixelRect{10, 21, 100, 36}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"sel_rect: range 1 text mismatch (sel=<10 chars: letters, spaces> "
                                                   "!= clipboard=<10 chars: letters>) -> skip"}));

  // Too thin to be a selection.
  fake_->selections = {std::vector<SelectedRange>{{"x", {{5, 5, 3, 20}}}}};
  EXPECT_EQ(uia_selection_rect_verified(platform_, std::nullopt), std::nullopt);
  fake_->selections = {std::nullopt};
  EXPECT_EQ(uia_selection_rect_verified(platform_, std::nullopt), std::nullopt);
}

TEST_F(UiAutomation, WaitingForTheSelectionBacksOff) {
  const std::string copied = "copied \"text\" with\na line break that runs on and on past forty characters";
  EXPECT_EQ(wait_selection_rect(platform_, 10, 100, copied), std::nullopt);
  EXPECT_EQ(fake_->selection_calls, 10);
  std::vector<std::chrono::nanoseconds> expected;
  for (int k = 0; k < 10; ++k) expected.push_back(milliseconds(100 + 33 * k));
  EXPECT_EQ(sleeps(), expected);
  EXPECT_EQ(
      log_lines(),
      (std::vector<std::string>{"sel_rect: MISS after 10 attempts (clipboard=<73 chars: letters, spaces, other>)"}));

  // A selection that shows up on the third look.
  fake_->selection_calls = 0;
  fake_->selections = {std::nullopt, std::nullopt, std::vector<SelectedRange>{{"some text", {{1, 2, 30, 40}}}}};
  EXPECT_EQ(wait_selection_rect(platform_, 10, 100, "some text"), (PixelRect{1, 2, 30, 40}));
  EXPECT_EQ(log_lines().back(), "sel_rect: HIT on attempt 3 (a11y warmup took ~200ms)");
}

TEST_F(UiAutomation, FocusedRectangleMustLieMostlyInTheFrame) {
  struct Case {
    std::optional<PixelRect> rect;
    std::optional<PixelRect> expected;
  };
  // The frame is 200 × 100 at (1000, 500).
  const Case cases[] = {
      {PixelRect{1010, 520, 100, 30}, PixelRect{10, 20, 100, 30}},
      {PixelRect{1010, 520, 7, 30}, std::nullopt},  // 7 pixels wide
      {PixelRect{1010, 520, 8, 8}, PixelRect{10, 20, 8, 8}},
      {PixelRect{900, 520, 201, 30}, std::nullopt},                 // wider than the frame
      {PixelRect{950, 520, 100, 30}, PixelRect{-50, 20, 100, 30}},  // exactly half inside
      {PixelRect{949, 520, 100, 30}, std::nullopt},                 // less than half
      {PixelRect{1010, 590, 100, 30}, std::nullopt},                // a third inside vertically
      {PixelRect{1300, 520, 100, 30}, std::nullopt},                // outside
      {PixelRect{1010, 520, 0, 30}, std::nullopt},                  // empty
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    fake_->rect = c.rect;
    EXPECT_EQ(uia_focused_rect_in_frame(platform_, 1000, 500, 200, 100), c.expected)
        << (c.rect ? std::to_string(c.rect->x) + "," + std::to_string(c.rect->y) : "none");
  }
}

void paint(platform::Image& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
           std::uint32_t colour) {
  for (std::uint32_t row = y; row < y + h; ++row)
    for (std::uint32_t col = x; col < x + w; ++col) {
      std::uint8_t* p = image.pixel(col, row);
      p[0] = colour & 0xFF, p[1] = (colour >> 8) & 0xFF, p[2] = (colour >> 16) & 0xFF;
    }
}

// A white picture with a strip of `colour` (0xAABBGGRR) at (x, y).
platform::Image with_strip(std::uint32_t w, std::uint32_t h, std::uint32_t x, std::uint32_t y, std::uint32_t sw,
                           std::uint32_t sh, std::uint32_t colour) {
  platform::Image image = platform::SimPlatform::solid(w, h, 0xFFFFFFFF);
  paint(image, x, y, sw, sh, colour);
  return image;
}

TEST_F(UiAutomation, HighlightStripIsFound) {
  // The simulated platform's highlight is (0, 120, 215); 44 off per channel still counts.
  const std::uint32_t near_blue = 0xFFFFA42Cu;  // (44, 164, 255)
  struct Case {
    std::uint32_t x, y, w, h, colour;
    std::optional<PixelRect> expected;
  };
  const Case cases[] = {
      {30, 60, 120, 12, near_blue, PixelRect{30, 60, 120, 12}},  // 40 × 4 cells
      {30, 60, 120, 9, near_blue, std::nullopt},                 // 40 × 3 cells: one text line is taller
      {30, 60, 42, 30, near_blue, std::nullopt},                 // 14 × 10 cells: too narrow
      {30, 60, 120, 12, 0xFFFFA52Cu, std::nullopt},              // 45 off in green
      {0, 0, 300, 200, near_blue, PixelRect{0, 0, 300, 200}},    // the whole picture
  };
  for (const auto& c : cases)
    EXPECT_EQ(sel_highlight(platform_, with_strip(300, 200, c.x, c.y, c.w, c.h, c.colour)), c.expected)
        << c.w << "x" << c.h << " colour " << std::hex << c.colour;

  // The largest strip wins.
  platform::Image two = with_strip(300, 200, 0, 0, 60, 12, 0xFFD77800u);
  paint(two, 90, 100, 120, 15, 0xFFD77800u);
  EXPECT_EQ(sel_highlight(platform_, two), (PixelRect{90, 102, 120, 15}));

  const auto lines = log_lines();
  EXPECT_EQ(lines.front(), "sel_highlight: start image 300x200 target=(0,120,215)");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sel_highlight: HIT at (30,60) 120x12 (area 160)"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sel_highlight: NO COMPONENT PASSED FILTER (best_area=0)"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sel_highlight: only 0 highlight pixels found, skipping"),
            lines.end());
}

TEST_F(UiAutomation, HighlightColourFallsBackToTheDefault) {
  platform::Platform bare = platform::null_platform();
  const platform::Image strip = with_strip(300, 200, 30, 60, 120, 12, 0xFF00FF00);
  EXPECT_EQ(sel_highlight(bare, strip), std::nullopt);
  EXPECT_EQ(sel_highlight(bare, strip, 0x00FF00u), (PixelRect{30, 60, 120, 12}));
  EXPECT_EQ(sel_highlight(bare, platform::Image()), std::nullopt);
}

TEST(TextMatchesNormalized, Cases) {
  struct Case {
    const char* a;
    const char* b;
    bool expected;
  };
  const Case cases[] = {
      {"Hello World", "helloworld", true},
      {"abc", "xabcx", false},  // too short to count as a part
      {"abcd", "xabcdx", true},
      {"xabcdx", "abcd", true},
      {"", "anything", false},
      {" \t\n", "\u3000", false},
      {"ÄRGER\u00a0Straße", "ärger straße", true},
      {"第一\u3000行文", "这是第一行文字", true},
      {"第一\u3000行", "这是第一行文字", false},
      {"a,b", "ab", false},  // punctuation stays
  };
  for (const auto& c : cases) EXPECT_EQ(text_matches_normalized(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace sarvik::recorder
