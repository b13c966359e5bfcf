#include "core/json_write.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/utf8.h"

namespace sarvik::json {

std::string format_f64(double v) {
  if (!std::isfinite(v)) return "null";
  // Shortest round-trip digits in scientific form, then laid out the way the
  // rest of the system prints numbers: plain up to 16 integer digits and down
  // to 1e-5, otherwise "de[-]x" or "d.ddde[-]x".
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view text(sci, static_cast<std::size_t>(res.ptr - sci));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  const auto e_pos = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(text.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (digits == "0") {
    out += "0.0";
  } else if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  // Copy runs that need no escape in one piece: replies carry megabytes of
  // Base64 pictures, where a byte at a time dominates the cost.
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run_start, i - run_start);
    run_start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(s.data() + run_start, s.size() - run_start);
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

namespace {

template <class J>
void write_value(std::string& out, const J& v, bool sort_keys) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: out += "null"; break;
    case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
    case nlohmann::json::value_t::number_integer: out += std::to_string(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: out += format_f64(v.template get<double>()); break;
    case nlohmann::json::value_t::string: append_quoted(out, v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::binary: out += "null"; break;
    case nlohmann::json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item, sort_keys);
      }
      out.push_back(']');
      break;
    }
    case nlohmann::json::value_t::object: {
      std::vector<std::pair<const std::string*, const J*>> members;
      members.reserve(v.size());
      for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
      if (sort_keys)
        std::stable_sort(members.begin(), members.end(),
                         [](const auto& a, const auto& b) { return *a.first < *b.first; });
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out.push_back(',');
        first = false;
        append_quoted(out, *key);
        out.push_back(':');
        write_value(out, *value, sort_keys);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string write(const nlohmann::json& v) {
  std::string out;
  write_value(out, v, false);
  return out;
}

std::string write(const OrderedValue& v) {
  std::string out;
  write_value(out, v, false);
  return out;
}

std::string& ObjectText::key(std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  append_quoted(out_, name);
  out_.push_back(':');
  return out_;
}

void ObjectText::integer(std::string_view name, std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  key(name).append(digits, end);
}

void append(std::string& out, const OrderedValue& v) { write_value(out, v, false); }

std::string write(Answer v) {
  if (auto* text = std::get_if<Text>(&v)) return std::move(text->json);
  if (auto* stream = std::get_if<Stream>(&v)) {
    std::string out;
    while (stream->next(out)) {
    }
    return out;
  }
  return write(std::get<OrderedValue>(v));
}

std::string write_sorted(const OrderedValue& v) {
  std::string out;
  write_value(out, v, true);
  return out;
}

namespace {

void append_text(std::string& out, const std::string& s) {
  if (utf8::is_valid(s))
    append_quoted(out, s);
  else
    append_quoted(out, utf8::repair(s));
}

void indent(std::string& out, std::size_t depth) { out.append(depth * 2, ' '); }

void write_pretty(std::string& out, const Value& v, std::size_t depth) {
  switch (v.type()) {
    case Value::value_t::string: append_text(out, v.get_ref<const std::string&>()); break;
    case Value::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += "[\n";
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ",\n";
        first = false;
        indent(out, depth + 1);
        write_pretty(out, item, depth + 1);
      }
      out.push_back('\n');
      indent(out, depth);
      out.push_back(']');
      break;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += "{\n";
      bool first = true;
      // nlohmann::json keeps members in a std::map: ascending byte order.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ",\n";
        first = false;
        indent(out, depth + 1);
        append_text(out, it.key());
        out += ": ";
        write_pretty(out, it.value(), depth + 1);
      }
      out.push_back('\n');
      indent(out, depth);
      out.push_back('}');
      break;
    }
    default: write_value(out, v, false); break;
  }
}

}  // namespace

std::string write_pretty_sorted(const Value& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

}  // namespace sarvik::json
