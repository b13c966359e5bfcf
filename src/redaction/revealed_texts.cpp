#include "redaction/revealed_texts.h"

#include <algorithm>

#include "redaction/known_findings.h"

namespace sarvik::redaction {

namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// The bytes of the first `chars` characters of `text`: a beginning of
// Chinese text is as long as it reads, not as its bytes.
std::size_t bytes_of_chars(std::string_view text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if ((text[i] & 0xC0) != 0x80 && seen++ == chars) return i;
  return text.size();
}

// The bytes of the normalised finding that a shown beginning must cover:
// half of its characters, at least kMinShownChars (at most all), and for an
// address its "@", for a password the first character of its value.
std::size_t needed_bytes(std::string_view text, RedactionKind kind) {
  const auto chars = std::size_t(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  std::size_t needed = bytes_of_chars(text, std::max(RevealedTexts::kMinShownChars, (chars + 1) / 2));
  const auto through = [&](std::size_t at, std::size_t more) {
    if (at != std::string_view::npos) needed = std::max(needed, at + more);
  };
  if (kind == RedactionKind::email) through(text.find('@'), 1);
  if (kind == RedactionKind::password_field) through(text.find_first_of(":="), 2);
  return std::min(needed, text.size());
}

// The length of the longest beginning of `finding` that `line` holds.
std::size_t longest_shown(std::string_view line, std::string_view finding) {
  std::size_t best = 0;
  for (std::size_t at = 0; at < line.size() && best < finding.size(); ++at) {
    std::size_t n = 0;
    while (at + n < line.size() && n < finding.size() && line[at + n] == finding[n]) ++n;
    best = std::max(best, n);
  }
  return best;
}

}  // namespace

RevealedTexts::RevealedTexts(const Detector& detector, std::span<const std::string_view> texts) {
  for (const std::string_view text : texts)
    for (const SensitiveSpan& span : detector.detect(text)) {
      Finding finding;
      finding.text = lowered(normalize_ocr_text(text.substr(span.start, span.end - span.start)));
      if (finding.text.empty()) continue;
      finding.needed = needed_bytes(finding.text, span.kind);
      if (std::find(findings_.begin(), findings_.end(), finding) == findings_.end())
        findings_.push_back(std::move(finding));
    }
  if (findings_.empty()) return;
  std::sort(findings_.begin(), findings_.end(), [](const Finding& a, const Finding& b) {
    return a.text != b.text ? a.text < b.text : a.needed < b.needed;
  });
  std::string all;
  for (const Finding& f : findings_) all += std::to_string(f.needed) + ":" + f.text + "\n";
  key_ = hex_digest(all);
}

std::vector<RevealedTexts> RevealedTexts::of_steps(const Detector& detector, std::span<const StepTexts> steps) {
  std::vector<RevealedTexts> out;
  out.reserve(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::vector<std::string_view> texts;
    for (std::size_t j = i > 0 ? i - 1 : 0; j <= i; ++j)
      texts.insert(texts.end(), {steps[j].title, steps[j].description, steps[j].tip, steps[j].window_title});
    out.emplace_back(detector, texts);
  }
  return out;
}

bool RevealedTexts::shown_in(std::string_view line) const {
  if (findings_.empty() || line.empty()) return false;
  const std::string text = lowered(line);
  return std::any_of(findings_.begin(), findings_.end(),
                     [&](const Finding& f) { return longest_shown(text, f.text) >= f.needed; });
}

}  // namespace sarvik::redaction
