#include "redaction/upload_copy.h"

#include <utility>

#include "redaction/detection.h"
#include "redaction/screenshot_mask.h"
#include "settings/redaction_config.h"

namespace sarvik::redaction {

void to_json(json::OrderedValue& out, const UploadCopy& copy) {
  out = json::OrderedValue::object();
  out["texts"] = copy.texts;
  if (copy.image_base64)
    out["imageBase64"] = *copy.image_base64;
  else
    out["imageBase64"] = nullptr;
}

Result<UploadCopy> redact_upload_copy(db::DbState& db, const platform::Platform& platform,
                                      const std::vector<std::string>& texts,
                                      const std::optional<std::string>& image_base64,
                                      std::chrono::milliseconds ocr_limit, const http::CancelFlag& cancel) {
  settings::RedactionConfig config;
  bool block = false;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    config = settings::load_redaction_config(*guard);
    block = settings::load_redaction_mode(*guard) == settings::RedactionMode::block;
  }
  const Detector detector(config);
  UploadCopy copy;
  copy.texts.reserve(texts.size());
  for (const auto& text : texts) copy.texts.push_back(detector.redact(text));
  if (image_base64) {
    auto masked =
        redact_ai_screenshot(platform, *image_base64, detector, block, ocr_limit, [&cancel] { return cancel.load(); });
    if (cancel) return error(kMaskingEndedText);
    if (!masked) return std::move(masked).take_error();
    copy.image_base64 = *masked ? std::move(**masked) : *image_base64;
  }
  return copy;
}

}  // namespace sarvik::redaction
