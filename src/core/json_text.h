#pragma once
// Strict parsing of JSON text: one value, no comments, and no key twice in one
// object. Failures end with " at line {L} column {C}", the place where reading
// stopped (1-based line, column counted in bytes).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json_read.h"
#include "core/result.h"

namespace sarvik::json {

// Fails with "recursion limit exceeded" at the first array or object past
// kMaxDepth levels, before anything deeper is built.
Result<Value> parse_strict(std::string_view text);

}  // namespace sarvik::json

namespace sarvik::json {

// Walks JSON text in document order for readers that map it onto records
// themselves: each call consumes one token or value and knows where it ended,
// so messages can name the place, keys may be checked as they come, and a
// value nobody reads is skipped without being built. Only space, tab, line
// feed and carriage return count as whitespace.
class TextReader {
 public:
  static constexpr std::size_t kMaxDepth = json::kMaxDepth;

  explicit TextReader(std::string_view text) : text_(text) {}

  // The next byte after whitespace, or '\0' at the end of the text.
  char peek();
  // "{" or "[" consumed at `depth` (the record itself being depth 1).
  Result<void> open(char bracket, std::size_t depth);
  // After an open "{": the next key (colon consumed), or none at "}".
  Result<std::optional<std::string>> next_key(bool first);
  // After an open "[": true when an element follows, false at "]".
  Result<bool> next_element(bool first);
  // One whole value built, its containers counted from `depth`.
  Result<Value> value(std::size_t depth);
  // One whole value checked for form and dropped; nesting has no limit and
  // costs one bit per level.
  Result<void> skip();
  // Only whitespace may follow the top-level value.
  Result<void> finish();
  // `message` with " at line L column C" of the current place.
  Error fail(std::string_view message) const;
  // The same at the next byte, the one looked at and refused.
  Error fail_at_next(std::string_view message) const;

 private:
  bool at_end() const { return pos_ >= text_.size(); }

  Result<std::string> string();
  Result<Value> number();
  Result<void> literal(std::string_view word);
  Result<void> scalar(Value* out);

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace sarvik::json
