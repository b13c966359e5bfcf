#include "platform/linux/tesseract_ocr.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <climits>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

namespace sarvik::platform::tesseract {

namespace {

struct ApiDeleter {
  void operator()(::tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};
using ApiPtr = std::unique_ptr<::tesseract::TessBaseAPI, ApiDeleter>;

struct TextDeleter {
  void operator()(char* text) const { delete[] text; }
};
using TextPtr = std::unique_ptr<char[], TextDeleter>;

// This thread's instances by language list. A missing language is not
// cached, so installing its data later helps without a restart.
Result<::tesseract::TessBaseAPI*> thread_api(const std::string& languages) {
  // Tesseract spreads a recognition over OpenMP threads that spin while they
  // wait; several recognitions at once (a scan, an export) then starve each
  // other and the machine. Each recognition keeps to its own thread instead.
  // The limits belong to the calling thread, so every thread sets them.
  omp_set_max_active_levels(0);
  omp_set_num_threads(1);
  thread_local std::map<std::string, ApiPtr> apis;
  auto found = apis.find(languages);
  if (found != apis.end()) return found->second.get();
  ApiPtr api(new ::tesseract::TessBaseAPI());
  // Tesseract's diagnostics ("Estimating resolution as …") would otherwise
  // go to standard error on every recognition.
  std::vector<std::string> names{"debug_file"};
  std::vector<std::string> values{"/dev/null"};
  if (api->Init(nullptr, languages.c_str(), ::tesseract::OEM_DEFAULT, nullptr, 0, &names, &values, false) != 0)
    return error("Tesseract could not load the languages " + languages);
  api->SetPageSegMode(::tesseract::PSM_AUTO);
  return apis.emplace(languages, std::move(api)).first->second.get();
}

bool cancel_trampoline(void* check, int /*words*/) {
  const auto& cancelled = *static_cast<const OcrCancelCheck*>(check);
  return cancelled && cancelled();
}

std::string take_text(char* raw) {
  TextPtr text(raw);
  return text ? std::string(text.get()) : std::string();
}

// Tesseract ends every line's text with a line break; the line is the text.
std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class TesseractEngine : public OcrEngine {
 public:
  explicit TesseractEngine(std::string languages) : languages_(std::move(languages)) {}

  Result<std::vector<OcrTextLine>> recognize(const Image& image, const OcrCancelCheck& cancelled) override {
    return recognize_thresholded(image, "0", cancelled);
  }

  // Leptonica's adaptive Otsu thresholds each part of the picture on its own.
  Result<std::vector<OcrTextLine>> recognize_uneven(const Image& image, const OcrCancelCheck& cancelled) override {
    return recognize_thresholded(image, "1", cancelled);
  }

 private:
  Result<std::vector<OcrTextLine>> recognize_thresholded(const Image& image, const char* thresholding,
                                                         const OcrCancelCheck& cancelled) {
    if (image.width == 0 || image.height == 0) return std::vector<OcrTextLine>{};
    if (image.width > INT_MAX / 4 || image.height > INT_MAX) return error("picture too large for OCR");
    SARVIK_ASSIGN_OR_RETURN(auto* api, thread_api(languages_));
    // Clear drops the picture and the results however this call ends.
    struct Cleared {
      ::tesseract::TessBaseAPI* api;
      ~Cleared() { api->Clear(); }
    } cleared{api};
    api->SetImage(image.rgba.data(), int(image.width), int(image.height), 4, int(image.stride()));
    // Screenshots carry no resolution; screen text enlarged twice reads best
    // with Tesseract's estimate pinned near print size.
    api->SetSourceResolution(144);
    return recognize_with(*api, thresholding, cancelled);
  }

  static Result<std::vector<OcrTextLine>> recognize_with(::tesseract::TessBaseAPI& api, const char* thresholding,
                                                         const OcrCancelCheck& cancelled) {
    api.SetVariable("thresholding_method", thresholding);
    ::tesseract::ETEXT_DESC monitor;
    monitor.cancel = &cancel_trampoline;
    monitor.cancel_this = const_cast<OcrCancelCheck*>(&cancelled);
    const int status = api.Recognize(&monitor);
    if (cancelled && cancelled()) return error(kOcrCancelledText);
    if (status != 0) return error("Tesseract recognition failed");
    return read_lines(api);
  }

  static Result<std::vector<OcrTextLine>> read_lines(::tesseract::TessBaseAPI& api) {
    std::vector<OcrTextLine> lines;
    std::unique_ptr<::tesseract::ResultIterator> it(api.GetIterator());
    if (!it) return lines;
    constexpr auto kLine = ::tesseract::RIL_TEXTLINE;
    constexpr auto kWord = ::tesseract::RIL_WORD;
    if (it->Empty(kWord)) return lines;
    do {
      if (it->IsAtBeginningOf(kLine) || lines.empty())
        lines.push_back(OcrTextLine{without_line_end(take_text(it->GetUTF8Text(kLine))), {}});
      std::string word = take_text(it->GetUTF8Text(kWord));
      int left = 0, top = 0, right = 0, bottom = 0;
      if (word.empty() || !it->BoundingBox(kWord, &left, &top, &right, &bottom)) continue;
      lines.back().words.push_back(
          OcrWordBox{std::move(word), RectF{double(left), double(top), double(right - left), double(bottom - top)},
                     double(it->Confidence(kWord))});
    } while (it->Next(kWord));
    return lines;
  }

  std::string languages_;
};

}  // namespace

std::string languages_for_locale(std::string_view locale) {
  const bool chinese = locale.size() >= 2 && (locale.substr(0, 2) == "zh" || locale.substr(0, 2) == "ZH");
  return chinese ? "chi_sim+eng" : "eng+chi_sim";
}

std::string user_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

std::optional<std::string> languages_for_tag(std::string_view tag) {
  const std::string_view primary = tag.substr(0, tag.find_first_of("-_"));
  if (primary == "zh") return "chi_sim";
  if (primary == "en") return "eng";
  return std::nullopt;
}

Result<std::shared_ptr<OcrEngine>> TesseractOcr::engine_for(std::string languages) {
  // Loading on the asking thread proves the trained data is there; that
  // thread keeps the instance for its own recognitions.
  SARVIK_TRY(thread_api(languages));
  return std::shared_ptr<OcrEngine>(std::make_shared<TesseractEngine>(std::move(languages)));
}

Result<std::shared_ptr<OcrEngine>> TesseractOcr::engine_for_user_languages() {
  return engine_for(languages_for_locale(user_locale()));
}

std::string TesseractOcr::user_engine_key() const {
  return std::string("tesseract ") + ::tesseract::TessBaseAPI::Version() + " " + languages_for_locale(user_locale());
}

Result<std::shared_ptr<OcrEngine>> TesseractOcr::engine_for_language(std::string_view tag) {
  auto languages = languages_for_tag(tag);
  if (!languages) return error("no OCR language data for " + std::string(tag));
  return engine_for(std::move(*languages));
}

}  // namespace sarvik::platform::tesseract
