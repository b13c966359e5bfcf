#pragma once
// Text recognition through Tesseract 5. Each thread recognises with its own
// Tesseract instance (the library's instances are not thread-safe), made the
// first time that thread recognises for a set of languages and kept until
// the thread ends.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ocr.h"

namespace sarvik::platform::tesseract {

// The Tesseract language list for a locale name such as "zh_CN.UTF-8":
// Chinese first for a Chinese locale, English first otherwise.
std::string languages_for_locale(std::string_view locale);

// The locale that decides the languages: LC_ALL, else LC_MESSAGES, else
// LANG, the first that is set and not empty.
std::string user_locale();

// Tesseract's languages for a language tag ("zh-CN" → "chi_sim"); none for
// a tag without trained data here.
std::optional<std::string> languages_for_tag(std::string_view tag);

class TesseractOcr : public Ocr {
 public:
  Result<std::shared_ptr<OcrEngine>> engine_for_user_languages() override;
  Result<std::shared_ptr<OcrEngine>> engine_for_language(std::string_view tag) override;
  std::string user_engine_key() const override;

  // An engine for a Tesseract language list ("chi_sim+eng"); fails when the
  // trained data of one of them can't be loaded.
  static Result<std::shared_ptr<OcrEngine>> engine_for(std::string languages);
};

}  // namespace sarvik::platform::tesseract
