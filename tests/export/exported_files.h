#pragma once
// Reading back what an export wrote, as a reader of the file would: outside
// tools (unzip, pdftotext, pdfimages) and Tesseract on an enlarged picture.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/resample.h"
#include "export/commands.h"
#include "export/pdf.h"
#include "platform/linux/tesseract_ocr.h"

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

}  // namespace sarvik::exporting::testing
