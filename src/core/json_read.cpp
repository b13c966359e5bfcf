#include "core/json_read.h"

#include <limits>
#include <utility>
#include <vector>

#include "core/json_write.h"
#include "core/utf8.h"

namespace sarvik::json {

bool deeper_than(const Value& v, std::size_t limit) {
  std::vector<std::pair<const Value*, std::size_t>> open{{&v, 0}};
  while (!open.empty()) {
    const auto [value, above] = open.back();
    open.pop_back();
    if (!value->is_structured()) continue;
    if (above + 1 > limit) return true;
    for (const auto& inner : *value)
      if (inner.is_structured()) open.emplace_back(&inner, above + 1);
  }
  return false;
}

std::string echoed(std::string_view text, std::size_t max_chars) {
  const std::string_view head = utf8::take_chars(text, max_chars);
  return head.size() < text.size() ? std::string(head) + "…" : std::string(head);
}

namespace {

// A string as it appears inside an error text: quoted, with quotes,
// backslashes and control characters escaped; a long one cut to its first
// characters, with its full length in bytes.
std::string debug_quoted(const std::string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  const std::string_view s = utf8::take_chars(text, kQuotedChars);
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xF]);
          out += "}";
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  if (s.size() < text.size()) out += "… (" + std::to_string(text.size()) + " bytes)";
  return out;
}

template <class Int>
Result<Int> read_integer(const Value& v, std::string_view what) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return invalid_value(v, what);
    return static_cast<Int>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if constexpr (std::is_signed_v<Int>) {
      if (n < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
          n > static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
        return invalid_value(v, what);
    } else {
      if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<Int>::max()) return invalid_value(v, what);
    }
    return static_cast<Int>(n);
  }
  return invalid_type(v, what);
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + format_f64(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: return "null";
  }
  return "null";
}

Error invalid_type(const Value& got, std::string_view what) {
  return error("invalid type: " + describe(got) + ", expected " + std::string(what));
}

Error invalid_value(const Value& got, std::string_view what) {
  return error("invalid value: " + describe(got) + ", expected " + std::string(what));
}

Error invalid_length(std::size_t n, std::string_view what) {
  return error("invalid length " + std::to_string(n) + ", expected " + std::string(what));
}

Error missing_field(std::string_view key) { return error("missing field `" + std::string(key) + "`"); }

Error duplicate_field(std::string_view key) { return error("duplicate field `" + std::string(key) + "`"); }

Result<std::string> read_text(const Value& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<std::int32_t> read_i32(const Value& v) { return read_integer<std::int32_t>(v, "i32"); }
Result<std::int64_t> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }
Result<std::uint32_t> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }

Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

Result<std::vector<std::string>> read_text_array(const Value& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    SARVIK_ASSIGN_OR_RETURN(std::string text, read_text(item));
    out.push_back(std::move(text));
  }
  return out;
}

namespace {
template <class T>
Result<void> assign(T& out, Result<T> read) {
  if (!read) return std::move(read).take_error();
  out = std::move(read).value();
  return {};
}
}  // namespace

Result<void> read_into(std::string& out, const Value& v) { return assign(out, read_text(v)); }
Result<void> read_into(bool& out, const Value& v) { return assign(out, read_bool(v)); }
Result<void> read_into(std::int32_t& out, const Value& v) { return assign(out, read_i32(v)); }
Result<void> read_into(std::int64_t& out, const Value& v) { return assign(out, read_i64(v)); }
Result<void> read_into(std::uint32_t& out, const Value& v) { return assign(out, read_u32(v)); }
Result<void> read_into(std::uint64_t& out, const Value& v) { return assign(out, read_u64(v)); }
Result<void> read_into(double& out, const Value& v) { return assign(out, read_f64(v)); }
Result<void> read_into(std::vector<std::string>& out, const Value& v) { return assign(out, read_text_array(v)); }
Result<void> read_into(Value& out, const Value& v) {
  out = v;
  return {};
}

}  // namespace sarvik::json
