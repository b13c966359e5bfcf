#pragma once
// Sensitive text by category (identity and phone numbers, bank cards, e-mail
// addresses, keys, credit codes, QQ and WeChat identifiers, passwords, IP and
// MAC addresses, the user's own patterns) and its masking in texts. Pure
// functions: nothing here touches files, the database or shared state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "core/regex.h"
#include "settings/redaction_config.h"

namespace sarvik::redaction {

using settings::RedactionConfig;

// The category of a finding; the identifiers are those of the stored
// settings, named by settings::kRedactionCategoryNames.
enum class RedactionKind : std::uint8_t {
  id_card = 0,
  phone = 1,
  bank_card = 2,
  email = 3,
  api_key = 4,
  credit_code = 5,
  qq_wechat = 6,
  password_field = 7,
  ip_mac = 8,
  url_param = 9,  // accepted and stored; finds nothing
  custom = 10,    // the user's patterns, which run whether or not it is enabled
};

std::string_view redaction_kind_name(RedactionKind kind);

// The kind whose JSON name the value is, byte for byte; none for any other
// text and for anything that is not a text.
std::optional<RedactionKind> parse_redaction_category(const json::Value& value);

// Bytes [start, end) of the UTF-8 text.
struct SensitiveSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  RedactionKind kind = RedactionKind::custom;
  bool operator==(const SensitiveSpan&) const = default;
};

inline constexpr std::string_view MASK_TEXT = "[已隐藏]";

// A configuration ready to match: the built-in patterns are compiled once per
// process, the custom ones when the detector is made, so a run over many
// texts or screenshots makes one and reuses it. Safe to share between threads.
class Detector {
 public:
  explicit Detector(const RedactionConfig& config);

  // The findings, sorted by start, none overlapping: of two that start
  // together the longer wins; one starting inside a kept finding is dropped
  // whole.
  std::vector<SensitiveSpan> detect(std::string_view text) const;
  // The text with every finding replaced by MASK_TEXT.
  std::string redact(std::string_view text) const;

 private:
  bool enabled_[9] = {};  // the built-in categories 0 to 8
  std::vector<regex::Regex> custom_;
};

// A user's pattern as the detector takes it: trimmed, then compiled by
// core/regex. None for a blank pattern, which the detector skips; otherwise
// the compiled pattern or the compiler's reason for refusing it, in which
// case the detector skips it too.
std::optional<Result<regex::Regex>> compile_custom_pattern(std::string_view pattern);

std::vector<SensitiveSpan> detect_sensitive_text(std::string_view text, const RedactionConfig& config);
std::string redact_text(std::string_view text, const RedactionConfig& config);

// The built-in patterns as written, in the order they run; what the
// detector's benchmark matches with plain loops.
std::vector<std::string_view> built_in_pattern_texts();

// The built-in detectors as one text, a line each: its category, its
// boundary rule and its pattern, in the order they run. What is kept of a
// masking's findings is keyed by it, so a program whose detectors changed
// looks at its pictures again.
const std::string& built_in_detectors_text();

// One OCR line made ready for detection: full-width punctuation (% ( ) + , .
// : ; = @, the ideographic full stop) turned ASCII, then every Unicode
// white-space character removed, so a number OCR split into groups reads as
// one run. Full-width digits and letters stay as they are.
std::string normalize_ocr_text(std::string_view text);

}  // namespace sarvik::redaction
