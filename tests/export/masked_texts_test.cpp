// With masking on, no text of the recording leaves in clear, whichever
// field a format prints it from: each field below holds a phone number of
// its own, and no exported file may carry any of them. The same export with
// masking off carries them, which shows the file is read where they stand.
// The one picture holds no text (the long image needs one).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/image_codec.h"
#include "export/commands.h"
#include "export/exported_files.h"
#include "redaction/scan_fixture.h"
#include "support/needs.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;

// One number per field, so a failure names the field that leaked.
const struct {
  const char* field;
  const char* number;
} kFields[] = {
    {"recording title", "13912345001"}, {"app name", "13912345002"},    {"date", "13912345003"},
    {"step title", "13912345004"},      {"description", "13912345005"}, {"tip", "13912345006"},
    {"window title", "13912345007"},    {"parameter", "13912345008"},   {"key combination", "13912345009"},
    {"anchor name", "13912345010"},     {"action", "13912345011"},
};

// What Tesseract reads of the long image.
std::string read_picture_text(const fs::path& file) {
  const auto decoded = codec::decode_image(sarvik::testing::read_file(file));
  EXPECT_TRUE(decoded.ok()) << decoded.error();
  return decoded ? testing::tesseract_read(*decoded, "chi_sim+eng") : "";
}

// Every text the exported file holds, as its reader would show it.
std::string exported_text(const std::string& format, const fs::path& output) {
  if (format == "pdf") return testing::output_of("pdftotext " + testing::quoted(output) + " -");
  if (format == "docx") return testing::output_of("unzip -p " + testing::quoted(output));
  if (format == "long") return read_picture_text(output);
  std::string text = sarvik::testing::read_file(output);
  if (format == "skill")
    for (const char* name : {"steps.json", "skill.json"})
      text += sarvik::testing::read_file(output.parent_path() / name);
  return text;
}

class MaskedTexts : public redaction::testing::RedactionDbTest {};

TEST_F(MaskedTexts, EveryTextAnExportWritesIsMasked) {
  SARVIK_NEEDS("chromium", "poppler-utils", "unzip", "tesseract-ocr-chi-sim", "tesseract-ocr-eng");
  add_recording("r", "Guide 13912345001");
  exec("UPDATE recordings SET app_name = 'app 13912345002', created_at = '13912345003' WHERE id = 'r'");
  add_step("r", "s1", 0,
           "title = 'Call 13912345004', description = 'Dial 13912345005', tip = 'Ask 13912345006', "
           "window_title = 'Chat 13912345007', action_type = 'type', is_variable = 1, "
           "param_name = 'tel 13912345008', hotkey_combo = 'Ctrl+13912345009', "
           "uia_anchor = '{\"name\":\"Contact 13912345010\",\"role\":\"edit\"}', screenshot_path = '" +
               picture("1.png", 400, 120) + "'");
  add_step("r", "s2", 1, "title = 'Press', action_type = 'key 13912345011'");

  ExportServices services;
  services.platform = platform_;
  services.writers.pdf = testing::patient_pdf_writer();
  const struct {
    const char* format;
    const char* name;
  } formats[] = {{"html", "a.html"}, {"pdf", "a.pdf"},  {"docx", "a.docx"},   {"markdown", "a.md"},
                 {"txt", "a.txt"},   {"long", "a.png"}, {"skill", "SKILL.md"}};
  for (const bool masking : {false, true}) {
    store_config(masking ? R"({"redact_before_export":true})" : R"({"redact_before_export":false})");
    for (const auto& f : formats) {
      const std::string label = std::string(f.format) + (masking ? " masked" : " plain");
      const fs::path work = tmp_ / "out" / label;
      fs::create_directories(work);
      const fs::path output = work / f.name;
      const auto done =
          export_recording(db(), "r", f.format, output.string(), std::nullopt, {}, std::nullopt, services);
      ASSERT_TRUE(done.ok()) << label << ": " << done.error();
      const std::string text = exported_text(f.format, output);
      std::vector<std::string> leaked;
      for (const auto& field : kFields)
        if (text.find(field.number) != std::string::npos) leaked.emplace_back(field.field);
      if (masking)
        EXPECT_EQ(leaked, std::vector<std::string>{}) << label;
      else
        EXPECT_FALSE(leaked.empty()) << label << ": the reader finds no field\n" << text;
    }
  }
}

}  // namespace
}  // namespace sarvik::exporting
