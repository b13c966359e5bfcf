#include "ai/parse.h"

#include <array>

#include "core/diagnostics.h"
#include "core/json_read.h"
#include "core/json_text.h"
#include "core/utf8.h"
#include "settings/json_repair.h"

namespace sarvik::ai {
namespace {

constexpr std::string_view kTarget = "sarvik::ai::parse";

const json::RecordReader<StepOutput>& step_output_reader() {
  static const json::RecordReader<StepOutput> reader{
      "StepOutput",
      {json::field("title", &StepOutput::title), json::field("description", &StepOutput::description),
       json::field("action_type", &StepOutput::action_type), json::field("tip", &StepOutput::tip)}};
  return reader;
}

// The reader's own error texts are of no use to anyone: the cascade goes on.
std::optional<StepOutput> decode(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::nullopt;
  auto output = step_output_reader().read(*value);
  if (!output) return std::nullopt;
  return std::move(*output);
}

bool is_json_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_json_blank(text[pos])) ++pos;
  return pos;
}

bool wrapped_in(std::string_view text, std::string_view mark, std::size_t min_chars) {
  return utf8::count_chars(text) >= min_chars && text.starts_with(mark) && text.ends_with(mark);
}

}  // namespace

std::string normalize_action_type(std::string_view text) {
  std::string lower = utf8::to_lower(text);
  if (lower == "key" || lower == "type" || lower == "input" || lower == "keyboard") return "type";
  if (lower == "tap" || lower == "click" || lower == "press") return "click";
  return lower;
}

StepOutput check_action_type(StepOutput output, std::string_view recorded_action) {
  if (recorded_action.empty()) return output;
  const std::string recorded = normalize_action_type(recorded_action);
  const std::string answered = normalize_action_type(output.action_type);
  if (recorded == answered) return output;
  diag::log(diag::Level::warn, kTarget, [&] {
    return "action_type mismatch: AI returned '" + output.action_type + "' (normalized: '" + answered +
           "') but original was '" + std::string(recorded_action) + "' (normalized: '" + recorded +
           "'), appending marker to title";
  });
  output.title += kActionMismatchMarker;
  return output;
}

std::string clean_field_text(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (wrapped_in(t, "**", 4)) {
    t = utf8::trim(t.substr(2, t.size() - 4));
    if (t.empty()) return {};
  }
  if (wrapped_in(t, "*", 2)) t = utf8::trim(t.substr(1, t.size() - 2));
  return std::string(t);
}

std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view key) {
  const std::string quoted = "\"" + std::string(key) + "\"";
  const std::size_t at = text.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = skip_blanks(text, at + quoted.size());
  if (pos >= text.size() || text[pos] != ':') return std::nullopt;
  pos = skip_blanks(text, pos + 1);
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  const std::size_t begin = ++pos;
  while (pos < text.size()) {
    if (text[pos] == '\\') {
      pos += 2;
      continue;
    }
    if (text[pos] == '"') return std::string(text.substr(begin, pos - begin));
    ++pos;
  }
  return std::nullopt;
}

Result<std::string> extract_fenced_json(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kFences{"```json\n", "```json", "```\n", "```"};
  for (std::string_view fence : kFences) {
    const std::size_t at = text.find(fence);
    if (at == std::string_view::npos) continue;
    const std::string_view rest = text.substr(at + fence.size());
    std::size_t end = rest.find("\n```");
    if (end == std::string_view::npos) end = rest.find("```");
    return std::string(utf8::trim(rest.substr(0, end)));
  }
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return error("No JSON object found in AI response");
  const std::size_t close = text.rfind('}');
  if (close == std::string_view::npos) return error("No closing brace in AI response");
  if (close < open) return error("Malformed JSON brackets in AI response");
  return std::string(text.substr(open, close - open + 1));
}

Result<StepOutput> parse_step_output(std::string_view answer, std::string_view recorded_action) {
  const std::string_view trimmed = utf8::trim(answer);
  const std::string repaired = settings::repair_json_escapes(trimmed);

  if (auto output = decode(repaired)) return check_action_type(std::move(*output), recorded_action);

  if (auto fenced = extract_fenced_json(repaired)) {
    const std::string block = settings::repair_json_escapes(*fenced);
    if (auto output = decode(block)) return check_action_type(std::move(*output), recorded_action);
    diag::log(diag::Level::warn, kTarget, [&] {
      return "AI parse: markdown-extracted JSON still invalid (first 300 chars): " +
             std::string(utf8::take_chars(block, 300));
    });
  }

  if (auto title = extract_json_string_field(trimmed, "title")) {
    StepOutput output;
    output.title = clean_field_text(*title) + std::string(kTolerantMarker);
    output.description = clean_field_text(extract_json_string_field(trimmed, "description").value_or(""));
    output.action_type = extract_json_string_field(trimmed, "action_type").value_or("");
    if (output.action_type.empty()) output.action_type = "click";
    output.tip = extract_json_string_field(trimmed, "tip").value_or("");
    diag::warn(kTarget, "AI parse: tolerant regex extraction succeeded after all JSON parsers failed");
    return check_action_type(std::move(output), recorded_action);
  }

  diag::log(diag::Level::error, kTarget, [&] {
    return "AI parse: every attempt failed. Trimmed (first 500 chars): " + std::string(utf8::take_chars(trimmed, 500)) +
           " | repaired (first 500 chars): " + std::string(utf8::take_chars(repaired, 500));
  });
  return error("invalid escape at line 1 column (details logged). Raw AI response: " +
               std::string(utf8::take_chars(trimmed, 200)));
}

}  // namespace sarvik::ai
