// A screenshot whose recognition fails (here: the time limit is 1 ms, as the
// test mode's setting makes it) may hold text of any size. Whatever the
// format and the mode, no exported copy of it may be read by Tesseract, and
// the reply and the job-done notice name the step whose picture was masked
// whole.

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/image_codec.h"
#include "export/commands.h"
#include "export/exported_files.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "redaction/scan_fixture.h"
#include "support/needs.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::exported_pictures;
using testing::patient_pdf_writer;
using testing::tesseract_read;

// Lowered: what Tesseract read of every picture.
std::string read_all(const std::vector<Image>& pictures) {
  std::string out;
  for (const Image& picture : pictures)
    for (char c : tesseract_read(picture, "eng")) out += char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Pieces of the picture's lines; none may be read from an export.
constexpr std::array kSecrets = {"phone", "1381234", "2345678", "mail", "alice", "zhang", "example"};

std::vector<std::string> secrets_in(const std::string& read) {
  std::vector<std::string> found;
  for (const char* secret : kSecrets)
    if (read.find(secret) != std::string::npos) found.emplace_back(secret);
  return found;
}

class UnreadablePictures : public redaction::testing::RedactionDbTest {};

TEST_F(UnreadablePictures, NoExportedPictureReadsAnyOfItsText) {
  SARVIK_NEEDS("tesseract-ocr-eng", "chromium", "poppler-utils", "unzip");
  platform_.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  // 20 to 80 px type: a blur strong enough for the small lines leaves the
  // large ones legible.
  const auto drawn = recorder::testing::render_text_lines(1280, 720,
                                                          {{"Phone: 13812345678", 40, 30, 20},
                                                           {"Mail: alice.zhang@example.com", 40, 90, 40},
                                                           {"Phone: 13812345678", 40, 190, 60},
                                                           {"Mail: alice.zhang@example.com", 40, 330, 80}});
  // The reader reads every line of the picture as it is.
  ASSERT_EQ(secrets_in(read_all({drawn.image})).size(), kSecrets.size());
  const fs::path shot = sarvik::testing::screenshots_folder() / "main_1_0.png";
  ASSERT_TRUE(recorder::testing::write_png_file(shot, drawn.image));
  add_recording("r", "Form");
  add_step("r", "s1", 0, "title = 'Open the form', screenshot_path = '" + shot.string() + "'");

  ExportServices services;
  services.platform = platform_;
  services.ocr_limit = 1ms;
  services.writers.pdf = patient_pdf_writer();
  const struct {
    const char* format;
    const char* name;
  } formats[] = {{"html", "a.html"}, {"docx", "a.docx"}, {"pdf", "a.pdf"}, {"long", "a.png"}, {"skill", "SKILL.md"}};
  for (const char* mode : {"blur", "block"}) {
    store_config(std::string(R"({"redact_before_export":true,"mode":")") + mode + "\"}");
    for (const auto& f : formats) {
      const std::string label = std::string(f.format) + " " + mode;
      const fs::path work = tmp_ / "out" / label;
      fs::create_directories(work);
      const fs::path output = work / f.name;
      redaction::testing::RecordedEvents events;
      const auto answer =
          invoke_export_recording(events, db(), "r", f.format, output.string(), std::nullopt, std::nullopt, services);
      ASSERT_TRUE(answer.ok()) << label << ": " << answer.error();
      EXPECT_EQ(answer->masked_whole_steps, std::vector<std::int64_t>{1}) << label;
      const auto done = events.payloads(kJobDoneEvent);
      ASSERT_EQ(done.size(), 1u) << label;
      EXPECT_NE(done[0]["summary"].get<std::string>().find("1 张截图未能识别，已整张遮盖：第 1 步"), std::string::npos)
          << label;

      const std::vector<Image> pictures = exported_pictures(f.format, output, work);
      EXPECT_FALSE(pictures.empty()) << label;
      EXPECT_EQ(secrets_in(read_all(pictures)), std::vector<std::string>{}) << label;
    }
  }
}

}  // namespace
}  // namespace sarvik::exporting
