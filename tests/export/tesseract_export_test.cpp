// A masked HTML export through the real Tesseract backend: the phone number
// a screenshot shows is filled in the embedded picture, the texts read
// "[已隐藏]", and neither the database nor the screenshot changes.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>

#include "core/base64.h"
#include "core/image_codec.h"
#include "export/commands.h"
#include "export/exported_files.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "redaction/fill_check.h"
#include "redaction/scan_fixture.h"
#include "redaction/screenshot_mask.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TesseractExport : public redaction::testing::RedactionDbTest {};

TEST_F(TesseractExport, TheEmbeddedPictureAndTheTextsAreMasked) {
  platform_.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  const auto picture = recorder::testing::render_text_lines(
      1920, 1080, {{"Phone 13812345678", 240, 200, 30}, {"Sarvik records every click", 240, 840, 30}});
  const auto shot = sarvik::testing::screenshots_folder() / "main_1_0.png";
  ASSERT_TRUE(recorder::testing::write_png_file(shot, picture.image));
  store_config(R"({"redact_before_export":true,"mode":"block"})");
  add_recording("r", "Call 13812345678");
  add_step(
      "r", "s1", 0,
      "title = 'Dial 13812345678', description = 'mail alice@example.com', screenshot_path = '" + shot.string() + "'");
  const auto stored_texts = [&] {
    auto texts = column("SELECT title || '|' || description || '|' || screenshot_path FROM steps");
    texts.push_back(one("SELECT title FROM recordings"));
    return texts;
  };
  const auto texts_before = stored_texts();
  const std::string shot_before = sarvik::testing::read_file(shot);

  ExportServices services;
  services.platform = platform_;
  // A loaded machine may take longer than the usual limit.
  services.ocr_limit = 120s;
  redaction::testing::RecordedEvents events;
  const std::string path = (tmp_ / "guide.html").string();
  const auto answer = invoke_export_recording(events, db(), "r", "html", path, std::nullopt, std::nullopt, services);
  ASSERT_TRUE(answer.ok()) << answer.error();

  const std::string page = sarvik::testing::read_file(path);
  EXPECT_NE(page.find("<title>Call [已隐藏]</title>"), std::string::npos);
  EXPECT_NE(page.find("Dial [已隐藏]"), std::string::npos);
  EXPECT_NE(page.find("mail [已隐藏]"), std::string::npos);
  EXPECT_EQ(page.find("13812345678"), std::string::npos);
  const auto done = events.payloads(kJobDoneEvent);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["title"], "Call 13812345678");

  const std::size_t start = page.find(";base64,") + 8;
  const auto bytes = base64::decode(page.substr(start, page.find('"', start) - start));
  ASSERT_TRUE(bytes.ok());
  const auto embedded = codec::decode_image(std::string(bytes->begin(), bytes->end()));
  ASSERT_TRUE(embedded.ok());
  ASSERT_EQ(embedded->rgba.size(), picture.image.rgba.size());
  // The number's ink is filled and nothing changed away from it (the copy
  // is a lossless PNG, like its source).
  const auto check = redaction::testing::check_line_filled(picture.image, embedded->rgba, picture.lines[0]);
  EXPECT_EQ(check.stray, 0u);
  EXPECT_EQ(check.ink_left, 0u);

  // Nothing masked was written back; what the database gained is the
  // picture's findings, boxes without the text they hid.
  EXPECT_EQ(stored_texts(), texts_before);
  const auto findings = column("SELECT boxes FROM picture_findings");
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].find("138"), std::string::npos);
  EXPECT_EQ(sarvik::testing::read_file(shot), shot_before);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(redaction::redacted_dir(), ec))
    EXPECT_FALSE(e.path().filename().string().starts_with("export_")) << e.path();
}

// The typing step's picture shows the address unfinished; the step's text
// holds it whole. No exported picture reads it, in either mode, while the
// greeting beside it (the address's first word, too short to count) and
// the label stay readable.
TEST_F(TesseractExport, TheUnfinishedAddressOfATypingStepIsMaskedInEveryPicture) {
  platform_.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  const auto picture = recorder::testing::render_text_lines(
      900, 300, {{"Welcome back, Anna", 60, 40, 22}, {"E-mail", 60, 120, 22}, {"anna.schmidt@example.", 60, 200, 22}});
  const auto shot = sarvik::testing::screenshots_folder() / "key_1_0.png";
  ASSERT_TRUE(recorder::testing::write_png_file(shot, picture.image));
  add_recording("r", "Sign in");
  add_step("r", "s0", 0, "title = 'Open the sign-in page'");
  add_step(
      "r", "s1", 1,
      "title = 'Type in Sign in', description = 'anna.schmidt@example.com', screenshot_path = '" + shot.string() + "'");

  ExportServices services;
  services.platform = platform_;
  services.ocr_limit = 120s;
  for (const char* mode : {"block", "blur"}) {
    store_config(std::string(R"({"redact_before_export":true,"mode":")") + mode + "\"}");
    for (const auto& [format, name] : {std::pair{"html", "a.html"}, std::pair{"long", "a.png"}}) {
      const std::string label = std::string(format) + " " + mode;
      const fs::path work = tmp_ / "out" / label;
      fs::create_directories(work);
      redaction::testing::RecordedEvents events;
      const auto answer = invoke_export_recording(events, db(), "r", format, (work / name).string(), std::nullopt,
                                                  std::nullopt, services);
      ASSERT_TRUE(answer.ok()) << label << ": " << answer.error();
      std::string read;
      for (const auto& exported : testing::exported_pictures(format, work / name, work))
        for (char c : testing::tesseract_read(exported, "eng"))
          read += char(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(read.find("schmidt"), std::string::npos) << label << ": " << read;
      EXPECT_NE(read.find("welcome"), std::string::npos) << label << ": " << read;
      EXPECT_NE(read.find("e-mail"), std::string::npos) << label << ": " << read;
    }
  }
}

}  // namespace
}  // namespace sarvik::exporting
