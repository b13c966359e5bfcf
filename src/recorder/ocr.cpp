#include "recorder/ocr.h"

namespace sarvik::recorder {

Result<std::shared_ptr<platform::OcrEngine>> get_ocr_engine(const platform::Platform&) {
  return error("OCR engine unavailable");
}

Result<std::vector<OcrLine>> ocr_image_lines(const platform::Platform&, const std::filesystem::path&,
                                             std::optional<OcrCrop>, ResizeFilter, std::uint32_t, int) {
  return error("OCR engine unavailable");
}

Result<std::vector<OcrLine>> ocr_image_lines_with_timeout(const platform::Platform&, const std::filesystem::path&,
                                                          std::chrono::milliseconds) {
  return error("OCR engine unavailable");
}

std::string ocr_timeout_text(std::chrono::milliseconds) { return "OCR timeout after 15s"; }

std::optional<std::vector<OcrWord>> ocr_words(const platform::Platform&, const std::filesystem::path&) {
  return std::nullopt;
}

std::string normalize_ocr_text(std::string_view) { return {}; }

std::vector<std::string> locate_candidates(std::string_view) { return {}; }

std::optional<PixelRect> locate(const platform::Platform&, const std::filesystem::path&, std::string_view) {
  return std::nullopt;
}

}  // namespace sarvik::recorder
