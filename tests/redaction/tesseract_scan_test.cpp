// A recording's screenshots scanned through the real Tesseract backend.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "core/image_codec.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "redaction/commands.h"
#include "redaction/fill_check.h"
#include "redaction/scan_fixture.h"
#include "redaction/screenshot_mask.h"
#include "support/screenshots.h"

namespace sarvik::redaction {
namespace {

using namespace std::chrono_literals;
using recorder::testing::DrawnLine;
using recorder::testing::TextPicture;
using testing::RecordedEvents;

class TesseractScan : public testing::RedactionDbTest {};

TEST_F(TesseractScan, MasksExactlyThePhoneNumbersOfThePicturesThatHoldOne) {
  platform_.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  // Small pictures, so each scan of them is quick.
  const std::vector<TextPicture> pictures = {
      recorder::testing::render_text_lines(
          900, 300, {{"Quarterly report by region", 60, 60, 26}, {"Phone 13812345678", 60, 180, 26}}),
      recorder::testing::render_text_lines(
          900, 300, {{"Click Save to keep your changes", 60, 60, 26}, {"Search settings", 60, 180, 26}}),
      recorder::testing::render_text_lines(900, 300, {{"Call 13987654321 today", 300, 120, 26}}),
  };
  // The phone number's line on each picture, if any.
  const std::vector<std::optional<DrawnLine>> sensitive = {pictures[0].lines[1], std::nullopt, pictures[2].lines[0]};
  std::vector<std::string> paths, originals;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto path = sarvik::testing::screenshots_folder() / ("main_" + std::to_string(i) + "_0.png");
    ASSERT_TRUE(recorder::testing::write_png_file(path, pictures[i].image));
    paths.push_back(path.string());
    originals.push_back(sarvik::testing::read_file(path));
    add_step("r", "s" + std::to_string(i), int(i), "screenshot_path = '" + path.string() + "'");
  }

  RecordedEvents events;
  std::atomic<bool> cancel{false};
  ScanServices services;
  services.platform = platform_;
  services.ocr_limit = 120s;  // a loaded machine may take longer than the usual limit
  const auto result = scan_redact_screenshots(events, db(), "r", "block", cancel, services);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (ScanResult{3, 3, 2, 0, false, {0, 2}}));

  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    if (!sensitive[i]) {
      EXPECT_EQ(sarvik::testing::read_file(paths[i]), originals[i]);
      continue;
    }
    auto after = codec::decode_image(sarvik::testing::read_file(paths[i]));
    ASSERT_TRUE(after.ok());
    const auto check = testing::check_line_filled(pictures[i].image, after->rgba, *sensitive[i]);
    EXPECT_EQ(check.stray, 0u);
    EXPECT_EQ(check.ink_left, 0u);
  }

  std::vector<std::string> backups;
  for (const auto& entry : std::filesystem::directory_iterator(redaction_backup_dir()))
    backups.push_back(sarvik::testing::read_file(entry.path()));
  std::sort(backups.begin(), backups.end());
  std::vector<std::string> expected = {originals[0], originals[2]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(backups, expected);
}

// A typing step's picture is taken before the last key: the field shows the
// address unfinished, which no pattern finds, while the step's text holds
// it whole. The unfinished address is masked; the name in the greeting,
// the beginning of the address too but a short and common one, is not.
TEST_F(TesseractScan, MasksTheUnfinishedAddressThatTheStepsTextHoldsWhole) {
  platform_.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  const TextPicture picture = recorder::testing::render_text_lines(
      900, 300, {{"Welcome back, Anna", 60, 40, 22}, {"E-mail", 60, 120, 22}, {"anna.schmidt@example.", 60, 200, 22}});
  const auto path = sarvik::testing::screenshots_folder() / "key_1_0.png";
  ASSERT_TRUE(recorder::testing::write_png_file(path, picture.image));
  add_step(
      "r", "s0", 0,
      "title = 'Type in Sign in', description = 'anna.schmidt@example.com', screenshot_path = '" + path.string() + "'");

  RecordedEvents events;
  std::atomic<bool> cancel{false};
  ScanServices services;
  services.platform = platform_;
  services.ocr_limit = 120s;
  const auto result = scan_redact_screenshots(events, db(), "r", "block", cancel, services);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, (ScanResult{1, 1, 1, 0, false, {0}}));

  auto after = codec::decode_image(sarvik::testing::read_file(path));
  ASSERT_TRUE(after.ok());
  const auto check = testing::check_line_filled(picture.image, after->rgba, picture.lines[2]);
  EXPECT_EQ(check.stray, 0u);
  EXPECT_EQ(check.ink_left, 0u);
}

}  // namespace
}  // namespace sarvik::redaction
