#pragma once
// Compact JSON text in the one format every reply, stored setting and export
// uses: no spaces, strings escaped minimally, doubles in their shortest
// round-trip form with a fraction or an exponent ("1.0", "12.5", "1e-7").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace sarvik::json {

using OrderedValue = nlohmann::ordered_json;
using Value = nlohmann::json;

// An optional as its value, or null when absent. The rvalue form moves the
// value in, which matters for replies that carry pictures as Base64 text.
template <class T>
OrderedValue nullable(const std::optional<T>& v) {
  return v ? OrderedValue(*v) : OrderedValue(nullptr);
}
template <class T>
OrderedValue nullable(std::optional<T>&& v) {
  return v ? OrderedValue(std::move(*v)) : OrderedValue(nullptr);
}

// JSON text a body wrote itself, passed on where a value is expected: a reply
// of hundreds of megabytes is written once instead of being built as a value
// and then written.
struct Text {
  explicit Text(std::string json_text) : json(std::move(json_text)) {}
  std::string json;
};

// JSON text written piece by piece while it is sent, for a reply too large to
// hold whole: each call of `next` appends the next piece to `out` and answers
// false, appending nothing, once the text is complete.
struct Stream {
  std::function<bool(std::string& out)> next;
};

// What a call answers: a value, or the same value already written as text,
// whole or in pieces.
using Answer = std::variant<OrderedValue, Text, Stream>;

// Shortest text that reads back as `v`; "null" when `v` is not finite.
std::string format_f64(double v);

// `s` as a JSON string literal, quotes included.
std::string quote(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

// Members in the value's own order: ascending key order for nlohmann::json,
// insertion (declared) order for ordered_json.
std::string write(const nlohmann::json& v);
std::string write(const OrderedValue& v);
void append(std::string& out, const OrderedValue& v);
// A value written, a text as it stands, a stream's pieces joined.
std::string write(Answer v);

// Writes one object's members, in the order of the calls, straight to text:
// for records whose replies are large or frequent enough that building a
// value first costs more than the reply itself. The output is byte for byte
// what write() makes of the same members.
class ObjectText {
 public:
  explicit ObjectText(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectText() { out_.push_back('}'); }
  ObjectText(const ObjectText&) = delete;
  ObjectText& operator=(const ObjectText&) = delete;

  // The member's key; the caller appends its value to the returned text.
  std::string& key(std::string_view name);
  void text(std::string_view name, std::string_view value) { append_quoted(key(name), value); }
  void integer(std::string_view name, std::int64_t value);
  void boolean(std::string_view name, bool value) { key(name) += value ? "true" : "false"; }
  void null(std::string_view name) { key(name) += "null"; }
  // An absent value as null.
  void nullable_text(std::string_view name, const std::optional<std::string>& value) {
    value ? text(name, *value) : null(name);
  }
  void nullable_integer(std::string_view name, const std::optional<std::int32_t>& value) {
    value ? integer(name, *value) : null(name);
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// Sinks for a record's member list written once as
//   template <class Sink> void members(const R& r, Sink& sink) { sink("id", r.id); ... }
// so that its text and its value come from the same list.
struct TextMembers {
  ObjectText& o;
  void operator()(std::string_view k, const std::string& v) { o.text(k, v); }
  void operator()(std::string_view k, std::int32_t v) { o.integer(k, v); }
  void operator()(std::string_view k, std::int64_t v) { o.integer(k, v); }
  void operator()(std::string_view k, bool v) { o.boolean(k, v); }
  void operator()(std::string_view k, const std::optional<std::int32_t>& v) { o.nullable_integer(k, v); }
  void operator()(std::string_view k, const std::optional<std::string>& v) { o.nullable_text(k, v); }
};

struct ValueMembers {
  OrderedValue& o;
  template <class T>
  void operator()(std::string_view k, const T& v) {
    o[std::string(k)] = v;
  }
  template <class T>
  void operator()(std::string_view k, const std::optional<T>& v) {
    o[std::string(k)] = nullable(v);
  }
};

// Members of every object in ascending byte order of key, whatever the order
// they were inserted in.
std::string write_sorted(const OrderedValue& v);

// Indented for people and diff tools: two spaces per level, every member and
// element on its own line, ": " after keys, members in ascending byte order of
// key, empty containers as "{}" and "[]", no final line feed. Strings that are
// not valid UTF-8 have each bad sequence written as U+FFFD.
std::string write_pretty_sorted(const Value& v);

}  // namespace sarvik::json
