#include "redaction/detection.h"

#include <algorithm>
#include <array>

#include "core/guard.h"
#include "core/utf8.h"

namespace sarvik::redaction {

namespace {

// Which neighbouring bytes make a match part of a longer token, and so not a
// finding of its own.
enum class Boundary : std::uint8_t { none, digit, email, word };

struct BuiltIn {
  RedactionKind kind;
  Boundary boundary;
  const char* pattern;
};

// In category order; within a category in the order they run.
constexpr std::array<BuiltIn, 11> kBuiltIns = {{
    {RedactionKind::id_card, Boundary::digit,
     R"(([1-9][0-9]{5}(?:19|20)[0-9]{2}(?:0[1-9]|1[0-2])(?:0[1-9]|[12][0-9]|3[01])[0-9]{3}[0-9Xx]))"},
    // A mobile number as one run or in its written groups (3-4-4 with blanks
    // or hyphens), with or without the country code in front.
    {RedactionKind::phone, Boundary::digit, R"(((?:\+86[ -]?)?1[3-9][0-9](?:[0-9]{8}|[ -][0-9]{4}[ -][0-9]{4})))"},
    {RedactionKind::bank_card, Boundary::digit, R"(([0-9]{16,19}))"},
    {RedactionKind::email, Boundary::email, R"(([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}))"},
    {RedactionKind::api_key, Boundary::word,
     R"((?i)(sk-[A-Za-z0-9]{16,}|ghp_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16}|Bearer\s+[A-Za-z0-9._~+/=-]{16,}))"},
    {RedactionKind::credit_code, Boundary::word, R"(([0-9A-HJ-NPQRTUWXY]{2}[0-9]{6}[0-9A-HJ-NPQRTUWXY]{10}))"},
    {RedactionKind::qq_wechat, Boundary::digit, R"(([1-9][0-9]{5,9}))"},
    {RedactionKind::qq_wechat, Boundary::word, R"((wxid_[A-Za-z0-9_-]{6,}|微信号[:：]\s*[A-Za-z][A-Za-z0-9_-]{5,19}))"},
    {RedactionKind::password_field, Boundary::none,
     R"((?i)((?:密码|口令|password|pwd|passwd)\s*[:：=]\s*[^\s,，;；。]+))"},
    {RedactionKind::ip_mac, Boundary::none, R"(((?:[0-9]{1,3}\.){3}[0-9]{1,3}))"},
    {RedactionKind::ip_mac, Boundary::none, R"(((?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}))"},
}};

const std::vector<regex::Regex>& compiled_built_ins() {
  static const std::vector<regex::Regex> compiled = [] {
    std::vector<regex::Regex> out;
    for (const auto& b : kBuiltIns) {
      auto re = regex::Regex::compile(b.pattern);
      if (!re) panic(std::string("built-in redaction pattern refused: ") + re.error());
      out.push_back(std::move(*re));
    }
    return out;
  }();
  return compiled;
}

bool is_digit(unsigned char b) { return b >= '0' && b <= '9'; }
bool is_letter(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

bool in_boundary_set(Boundary boundary, unsigned char b) {
  switch (boundary) {
    case Boundary::none: return false;
    case Boundary::digit: return is_digit(b);
    case Boundary::email:
      return is_letter(b) || is_digit(b) || b == '%' || b == '+' || b == '-' || b == '.' || b == '_';
    case Boundary::word: return is_letter(b) || is_digit(b) || b == '_';
  }
  return false;
}

bool stands_alone(Boundary boundary, std::string_view text, const regex::Match& m) {
  if (m.start > 0 && in_boundary_set(boundary, static_cast<unsigned char>(text[m.start - 1]))) return false;
  if (m.end >= text.size()) return true;
  const auto after = static_cast<unsigned char>(text[m.end]);
  if (!in_boundary_set(boundary, after)) return true;
  // A full stop that ends the sentence an address stands in does not make
  // the address longer: only one followed by more of an address does.
  return boundary == Boundary::email && after == '.' &&
         (m.end + 1 == text.size() || !in_boundary_set(boundary, static_cast<unsigned char>(text[m.end + 1])));
}

// The ASCII replacement of a full-width character, or none.
std::optional<char> ascii_counterpart(char32_t c) {
  switch (c) {
    case U'\uFF05': return '%';
    case U'\uFF08': return '(';
    case U'\uFF09': return ')';
    case U'\uFF0B': return '+';
    case U'\uFF0C': return ',';
    case U'\uFF0E': return '.';
    case U'\uFF1A': return ':';
    case U'\uFF1B': return ';';
    case U'\uFF1D': return '=';
    case U'\uFF20': return '@';
    case U'\u3002': return '.';
    default: return std::nullopt;
  }
}

}  // namespace

std::string_view redaction_kind_name(RedactionKind kind) {
  return settings::kRedactionCategoryNames[static_cast<std::size_t>(kind)];
}

std::optional<RedactionKind> parse_redaction_category(const json::Value& value) {
  if (!value.is_string()) return std::nullopt;
  const auto id = settings::redaction_category_from_name(value.get_ref<const std::string&>());
  if (!id) return std::nullopt;
  return static_cast<RedactionKind>(*id);
}

Detector::Detector(const RedactionConfig& config) {
  for (const std::uint8_t id : config.enabled)
    if (id < std::size(enabled_)) enabled_[id] = true;
  for (const auto& pattern : config.custom_patterns) {
    // A pattern RE2 refuses is the user's typing error, not ours to report
    // here; the settings page asks for the reasons on its own.
    auto compiled = compile_custom_pattern(pattern);
    if (compiled && *compiled) custom_.push_back(std::move(**compiled));
  }
}

std::optional<Result<regex::Regex>> compile_custom_pattern(std::string_view pattern) {
  const std::string_view trimmed = utf8::trim(pattern);
  if (trimmed.empty()) return std::nullopt;
  return regex::Regex::compile(trimmed);
}

std::vector<SensitiveSpan> Detector::detect(std::string_view text) const {
  std::vector<SensitiveSpan> found;
  const auto& built_ins = compiled_built_ins();
  for (std::size_t i = 0; i < kBuiltIns.size(); ++i) {
    const BuiltIn& b = kBuiltIns[i];
    if (!enabled_[static_cast<std::size_t>(b.kind)]) continue;
    for (const auto& m : built_ins[i].find_all(text))
      if (stands_alone(b.boundary, text, m)) found.push_back({m.start, m.end, b.kind});
  }
  for (const auto& re : custom_)
    for (const auto& m : re.find_all(text)) found.push_back({m.start, m.end, RedactionKind::custom});
  if (found.empty()) return found;

  std::stable_sort(found.begin(), found.end(), [](const SensitiveSpan& a, const SensitiveSpan& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<SensitiveSpan> kept;
  kept.reserve(found.size());
  for (const auto& span : found)
    if (kept.empty() || span.start >= kept.back().end) kept.push_back(span);
  return kept;
}

std::string Detector::redact(std::string_view text) const {
  const auto spans = detect(text);
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + spans.size() * MASK_TEXT.size());
  std::size_t copied = 0;
  for (const auto& span : spans) {
    out.append(text.substr(copied, span.start - copied));
    out.append(MASK_TEXT);
    copied = span.end;
  }
  out.append(text.substr(copied));
  return out;
}

std::vector<SensitiveSpan> detect_sensitive_text(std::string_view text, const RedactionConfig& config) {
  return Detector(config).detect(text);
}

std::string redact_text(std::string_view text, const RedactionConfig& config) { return Detector(config).redact(text); }

std::vector<std::string_view> built_in_pattern_texts() {
  std::vector<std::string_view> out;
  for (const auto& b : kBuiltIns) out.emplace_back(b.pattern);
  return out;
}

const std::string& built_in_detectors_text() {
  static const std::string text = [] {
    std::string out;
    for (const auto& b : kBuiltIns)
      out += std::to_string(int(b.kind)) + " " + std::to_string(int(b.boundary)) + " " + b.pattern + "\n";
    return out;
  }();
  return text;
}

std::string normalize_ocr_text(std::string_view raw) {
  const std::string repaired = utf8::is_valid(raw) ? std::string() : utf8::repair(raw);
  const std::string_view text = repaired.empty() ? raw : std::string_view(repaired);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const char32_t c = utf8::next_char(text, pos);
    if (const auto ascii = ascii_counterpart(c)) {
      out.push_back(*ascii);
    } else if (!utf8::is_white_space(c)) {
      out.append(text.substr(begin, pos - begin));
    }
  }
  return out;
}

}  // namespace sarvik::redaction
