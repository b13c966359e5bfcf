#pragma once
// The masked copy of what a recording sends to the web service when it is
// published: step texts through the text detector and a picture through the
// screenshot masking, with the stored categories, patterns and mode. Nothing
// stored changes; the caller decides whether masking is wanted at all.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/http_client.h"
#include "core/json_write.h"
#include "core/result.h"
#include "db/database.h"
#include "platform/platform.h"
#include "recorder/text/text_recognition.h"

namespace sarvik::redaction {

struct UploadCopy {
  std::vector<std::string> texts;           // in the order given, each masked
  std::optional<std::string> image_base64;  // none when none was given
  bool operator==(const UploadCopy&) const = default;
};

// {texts, imageBase64}
void to_json(json::OrderedValue& out, const UploadCopy& copy);

// Reads the stored redaction settings under a short hold of the database
// lock, then masks without it: every text with `redact_text`, the picture
// (standard Base64 of any format the decoder reads) by one recognition and
// the masking of its sensitive lines, filled or blurred as the stored mode
// says. A picture without findings comes back as it was given; a masked one
// as Base64 PNG. Any failure (the picture unreadable, the recognition failed
// or timed out) is the error, so that the caller never sends the unmasked
// picture believing it masked. Once `cancel` is raised (the program ends)
// the recognition under way stops and the answer is kMaskingEndedText.
Result<UploadCopy> redact_upload_copy(db::DbState& db, const platform::Platform& platform,
                                      const std::vector<std::string>& texts,
                                      const std::optional<std::string>& image_base64,
                                      std::chrono::milliseconds ocr_limit = recorder::kOcrTimeout,
                                      const http::CancelFlag& cancel = http::cancel_requested);

}  // namespace sarvik::redaction
