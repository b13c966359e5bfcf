#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace sarvik::json {

namespace {

// Walks the text for nlohmann's input adapter and counts what it consumed, so
// the SAX callbacks know where the parser stands.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at;
  std::size_t* consumed;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    ++*consumed;
    return *this;
  }
  CountingIterator operator++(int) {
    auto before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
  bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

std::string position_suffix(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

class DomBuilder {
 public:
  DomBuilder(std::string_view text, const std::size_t* consumed) : text_(text), consumed_(consumed) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
  bool number_float(Value::number_float_t v, const std::string&) { return put(Value(v)); }
  bool string(std::string& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t& v) { return put(Value::binary(std::move(v))); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    Value& object = *stack_.back();
    if (object.contains(k)) {
      error_ = duplicate_field(k).text + position_suffix(text_, *consumed_);
      return false;
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at
    // line 1, column 5: <message>"; keep the message, use our own position.
    std::string message = ex.what();
    const auto colon = message.find(": ");
    if (colon != std::string::npos) message.erase(0, colon + 2);
    const std::size_t offset = position > 0 ? position - 1 : 0;
    error_ = message + position_suffix(text_, offset + 1);
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  Value* place(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[key_] = std::move(v));
  }
  bool put(Value v) {
    place(std::move(v));
    return true;
  }
  bool open(Value v) {
    if (stack_.size() >= kMaxDepth) {
      error_ = std::string(kDepthLimitText) + position_suffix(text_, *consumed_);
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::string_view text_;
  const std::size_t* consumed_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<Value> parse_strict(std::string_view text) {
  std::size_t consumed = 0;
  DomBuilder builder(text, &consumed);
  CountingIterator first{text.data(), &consumed};
  CountingIterator last{text.data() + text.size(), &consumed};
  const bool ok = Value::sax_parse(first, last, &builder);
  if (!ok) return error(builder.error().empty() ? "invalid JSON" + position_suffix(text, consumed) : builder.error());
  return builder.take();
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xC0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(char(0xE0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(char(0x80 | (c & 0x3F)));
  }
}

}  // namespace

Error TextReader::fail(std::string_view message) const {
  return error(std::string(message) + position_suffix(text_, pos_));
}

Error TextReader::fail_at_next(std::string_view message) const {
  return error(std::string(message) + position_suffix(text_, std::min(pos_ + 1, text_.size())));
}

char TextReader::peek() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

Result<void> TextReader::open(char bracket, std::size_t depth) {
  if (peek() != bracket) return fail(bracket == '{' ? "expected `{`" : "expected `[`");
  if (depth > kMaxDepth) return fail_at_next("recursion limit exceeded");
  ++pos_;
  return {};
}

Result<std::optional<std::string>> TextReader::next_key(bool first) {
  char c = peek();
  if (c == '}') {
    ++pos_;
    return std::optional<std::string>();
  }
  if (!first) {
    if (c == '\0' && at_end()) return fail("EOF while parsing an object");
    if (c != ',') return fail_at_next("expected `,` or `}`");
    ++pos_;
    c = peek();
    if (c == '}') return fail_at_next("trailing comma");
  }
  if (c == '\0' && at_end()) return fail("EOF while parsing an object");
  if (c != '"') return fail_at_next("key must be a string");
  SARVIK_ASSIGN_OR_RETURN(std::string key, string());
  c = peek();
  if (c == '\0' && at_end()) return fail("EOF while parsing an object");
  if (c != ':') return fail_at_next("expected `:`");
  ++pos_;
  return std::optional<std::string>(std::move(key));
}

Result<bool> TextReader::next_element(bool first) {
  char c = peek();
  if (c == ']') {
    ++pos_;
    return false;
  }
  if (!first) {
    if (c == '\0' && at_end()) return fail("EOF while parsing a list");
    if (c != ',') return fail_at_next("expected `,` or `]`");
    ++pos_;
    if (peek() == ']') return fail_at_next("trailing comma");
  }
  if (peek() == '\0' && at_end()) return fail("EOF while parsing a list");
  return true;
}

Result<std::string> TextReader::string() {
  ++pos_;  // the opening quote
  std::string out;
  for (;;) {
    const std::size_t run = pos_;
    while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
           static_cast<unsigned char>(text_[pos_]) >= 0x20)
      ++pos_;
    out.append(text_.data() + run, pos_ - run);
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos_;
    if (pos_ >= text_.size()) return fail("EOF while parsing a string");
    const char e = text_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto hex4 = [this](std::uint32_t& unit) -> bool {
          if (pos_ + 4 > text_.size()) return false;
          unit = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            unit <<= 4;
            if (h >= '0' && h <= '9') unit |= std::uint32_t(h - '0');
            else if (h >= 'a' && h <= 'f') unit |= std::uint32_t(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') unit |= std::uint32_t(h - 'A' + 10);
            else return false;
          }
          return true;
        };
        std::uint32_t unit = 0;
        if (!hex4(unit)) return fail_at_next("invalid escape");
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          std::uint32_t low = 0;
          if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u')
            return fail("unexpected end of hex escape");
          pos_ += 2;
          if (!hex4(low)) return fail_at_next("invalid escape");
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        break;
      }
      default: return fail_at_next("invalid escape");
    }
  }
}

Result<Value> TextReader::number() {
  const std::size_t start = pos_;
  auto digits = [this] {
    const std::size_t from = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ - from;
  };
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  if (text_[pos_] == '0') {
    ++pos_;
  } else if (digits() == 0) {
    return fail_at_next("invalid number");
  }
  bool integral = true;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    ++pos_;
    integral = false;
    if (digits() == 0) return fail_at_next("invalid number");
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    integral = false;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (digits() == 0) return fail_at_next("invalid number");
  }
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  if (integral) {
    if (negative) {
      std::int64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return Value(v);
    } else {
      std::uint64_t v = 0;
      if (std::from_chars(first, last, v).ec == std::errc()) return Value(v);
    }
  }
  // Fractions, exponents and integers beyond 64 bits read as doubles.
  const std::string copy(first, last);
  const double v = std::strtod(copy.c_str(), nullptr);
  if (!std::isfinite(v)) return fail("number out of range");
  return Value(v);
}

Result<void> TextReader::literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    if (text_.size() - pos_ < word.size() && word.substr(0, text_.size() - pos_) == text_.substr(pos_))
      return (pos_ = text_.size(), fail("EOF while parsing a value"));
    return fail_at_next("expected ident");
  }
  pos_ += word.size();
  return {};
}

// A value that is no container, stored in `out` when given.
Result<void> TextReader::scalar(Value* out) {
  const char c = peek();
  switch (c) {
    case '\0':
      if (at_end()) return fail("EOF while parsing a value");
      return fail_at_next("expected value");
    case '"': {
      SARVIK_ASSIGN_OR_RETURN(std::string s, string());
      if (out) *out = Value(std::move(s));
      return {};
    }
    case 'n':
      SARVIK_TRY(literal("null"));
      if (out) *out = Value(nullptr);
      return {};
    case 't':
      SARVIK_TRY(literal("true"));
      if (out) *out = Value(true);
      return {};
    case 'f':
      SARVIK_TRY(literal("false"));
      if (out) *out = Value(false);
      return {};
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        SARVIK_ASSIGN_OR_RETURN(Value v, number());
        if (out) *out = std::move(v);
        return {};
      }
      return fail_at_next("expected value");
  }
}

Result<Value> TextReader::value(std::size_t depth) {
  const char c = peek();
  if (c == '{') {
    SARVIK_TRY(open('{', depth));
    Value object = Value::object();
    for (bool first = true;; first = false) {
      SARVIK_ASSIGN_OR_RETURN(auto key, next_key(first));
      if (!key) return object;
      SARVIK_ASSIGN_OR_RETURN(Value member, value(depth + 1));
      object[*key] = std::move(member);
    }
  }
  if (c == '[') {
    SARVIK_TRY(open('[', depth));
    Value array = Value::array();
    for (bool first = true;; first = false) {
      SARVIK_ASSIGN_OR_RETURN(bool more, next_element(first));
      if (!more) return array;
      SARVIK_ASSIGN_OR_RETURN(Value element, value(depth + 1));
      array.push_back(std::move(element));
    }
  }
  Value out;
  SARVIK_TRY(scalar(&out));
  return out;
}

Result<void> TextReader::skip() {
  // One entry per open container, true for an object; the loop never recurses.
  std::vector<bool> open_objects;
  bool first = true;
  for (;;) {
    if (!open_objects.empty()) {
      if (open_objects.back()) {
        SARVIK_ASSIGN_OR_RETURN(auto key, next_key(first));
        if (!key) {
          open_objects.pop_back();
          first = false;
          if (open_objects.empty()) return {};
          continue;
        }
      } else {
        SARVIK_ASSIGN_OR_RETURN(bool more, next_element(first));
        if (!more) {
          open_objects.pop_back();
          first = false;
          if (open_objects.empty()) return {};
          continue;
        }
      }
    }
    const char c = peek();
    if (c == '{' || c == '[') {
      ++pos_;
      open_objects.push_back(c == '{');
      first = true;
      continue;
    }
    SARVIK_TRY(scalar(nullptr));
    if (open_objects.empty()) return {};
    first = false;
  }
}

Result<void> TextReader::finish() {
  peek();
  if (!at_end()) return fail_at_next("trailing characters");
  return {};
}

}  // namespace sarvik::json
