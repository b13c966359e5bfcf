#pragma once
// Turns a language model's answer for one step into its four texts. Models
// wrap the object in fences or prose, leave stray backslashes in it or drop
// keys, so the answer goes through ever more tolerant attempts; the title is
// marked when only the most tolerant one worked or when the model's action
// type disagrees with the recorded one. All functions are pure.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace sarvik::ai {

struct StepOutput {
  std::string title;
  std::string description;
  std::string action_type;  // as the model wrote it
  std::string tip;

  bool operator==(const StepOutput&) const = default;
};

inline constexpr std::string_view kTolerantMarker = "[容错]";
inline constexpr std::string_view kActionMismatchMarker = "[AI检测异常]";

// Decodes the whole answer, then a fenced block or the outermost braces, then
// picks the string fields one by one. Fails with one fixed text naming the
// start of the answer.
Result<StepOutput> parse_step_output(std::string_view answer, std::string_view recorded_action);

// Appends the mismatch marker when `recorded_action` is not empty and the two
// action types differ after normalize_action_type.
StepOutput check_action_type(StepOutput output, std::string_view recorded_action);

// Lower-cased (full Unicode, untrimmed), with the synonyms of typing and
// clicking folded to "type" and "click".
std::string normalize_action_type(std::string_view text);

// Trimmed, without a bold or italic asterisk wrapping.
std::string clean_field_text(std::string_view text);

// The raw text of the string value of the first quoted occurrence of `key`,
// escapes as written; none when that occurrence is no string member.
std::optional<std::string> extract_json_string_field(std::string_view text, std::string_view key);

// The JSON text inside the first fenced block, else from the first "{" to the
// last "}".
Result<std::string> extract_fenced_json(std::string_view text);

}  // namespace sarvik::ai
