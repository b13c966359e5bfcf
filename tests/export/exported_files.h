#pragma once
// Reading back what an export wrote, as a reader of the file would: outside
// tools (unzip, pdftotext, pdfimages) and Tesseract on an enlarged picture.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/image.h"
#include "core/image_codec.h"
#include "core/resample.h"
#include "export/commands.h"
#include "export/pdf.h"
#include "platform/linux/tesseract_ocr.h"
#include "support/temp_dir.h"

namespace sarvik::exporting::testing {

// The standard output of a shell command.
inline std::string output_of(const std::string& command) {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

inline std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// The PDF writer with a time limit a busy machine cannot reach: how fast a
// browser prints is the benchmark's.
inline ExportWriters::FileWriter patient_pdf_writer() {
  return [](const ExportRecording& r, const std::vector<db::StepRow>& s, const std::filesystem::path& p,
            const CropSet& c) {
    PdfOptions options;
    options.time_limit = std::chrono::minutes(10);
    return export_pdf(r, s, p, c, options);
  };
}

// Every line Tesseract reads in the picture enlarged twice (small type then
// has the size it reads best), one line each, spaces dropped.
inline std::string tesseract_read(const Image& picture, const std::string& languages) {
  auto engine = platform::tesseract::TesseractOcr::engine_for(languages);
  EXPECT_TRUE(engine) << engine.error();
  if (!engine) return "";
  const Image big = codec::resize_lanczos3(picture, picture.width * 2, picture.height * 2);
  platform::Image input(big.width, big.height);
  input.rgba = big.rgba;
  const auto lines = (*engine)->recognize(input, [] { return false; });
  EXPECT_TRUE(lines) << lines.error();
  std::string text;
  if (lines)
    for (const auto& line : *lines) {
      for (char c : line.text)
        if (c != ' ') text += c;
      text += '\n';
    }
  return text;
}

inline Image decoded(const std::string& bytes) {
  auto image = codec::decode_image(bytes);
  EXPECT_TRUE(image.ok()) << image.error();
  return image ? *image : Image{};
}

inline std::vector<Image> pictures_in_folder(const std::filesystem::path& folder) {
  std::vector<Image> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    out.push_back(decoded(sarvik::testing::read_file(entry.path())));
  return out;
}

// Every picture the exported file carries, as the reader of that format
// would see it.
inline std::vector<Image> exported_pictures(const std::string& format, const std::filesystem::path& output,
                                            const std::filesystem::path& work) {
  std::vector<Image> out;
  if (format == "html") {
    const std::string page = sarvik::testing::read_file(output);
    for (std::size_t at = page.find(";base64,"); at != std::string::npos; at = page.find(";base64,", at + 1)) {
      const std::size_t start = at + 8;
      const auto bytes = base64::decode(page.substr(start, page.find('"', start) - start)).value();
      out.push_back(decoded(std::string(bytes.begin(), bytes.end())));
    }
  } else if (format == "docx") {
    std::size_t begin = 0;
    const std::string listing = output_of("unzip -Z1 " + quoted(output));
    for (std::size_t end; (end = listing.find('\n', begin)) != std::string::npos; begin = end + 1) {
      const std::string entry = listing.substr(begin, end - begin);
      if (entry.starts_with("word/media/"))
        out.push_back(decoded(output_of("unzip -p " + quoted(output) + " '" + entry + "'")));
    }
  } else if (format == "pdf") {
    std::filesystem::create_directories(work / "pdf");
    EXPECT_EQ(std::system(("pdfimages -png " + quoted(output) + " " + quoted(work / "pdf" / "p")).c_str()), 0);
    out = pictures_in_folder(work / "pdf");
  } else if (format == "long") {
    out.push_back(decoded(sarvik::testing::read_file(output)));
  } else if (format == "skill") {
    out = pictures_in_folder(output.parent_path() / "screenshots");
  }
  return out;
}

}  // namespace sarvik::exporting::testing
