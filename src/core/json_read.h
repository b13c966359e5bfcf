#pragma once
// Strict readers from parsed JSON values into typed fields and records.
//
// The error texts are the ones the front end and stored settings rely on:
//   "invalid type: {got}, expected {what}"   "invalid value: {got}, expected {what}"
//   "invalid length {n}, expected {what}"    "missing field `{key}`"
// Records are read from an object (members visited in ascending byte order of
// key, unknown keys ignored, the first failing member decides) or from an
// array holding the fields in declaration order.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace sarvik::json {

using Value = nlohmann::json;

// The most levels of arrays and objects inside one another that a value read
// from outside may have. Copying, converting and writing a value recurse once
// per level, so a deeper one would run off the stack of the thread that
// touches it. Parsing and freeing are iterative and safe at any depth.
inline constexpr std::size_t kMaxDepth = 127;
inline constexpr const char* kDepthLimitText = "recursion limit exceeded";

// True when `v` has more than `limit` levels (a scalar has none, [] one);
// counted without recursion and stopping at the first level past the limit.
bool deeper_than(const Value& v, std::size_t limit = kMaxDepth);

// How a JSON value is named inside an error text ({got}).
std::string describe(const Value& v);

// How much of a text an error quotes: enough to recognise it, while a value
// of megabytes does not come back whole in the answer.
inline constexpr std::size_t kQuotedChars = 64;
// A text an error names (an id, a path, a language) as it appears there:
// whole, or its first `max_chars` characters and "…".
std::string echoed(std::string_view text, std::size_t max_chars = kQuotedChars);
// A path the user chose is named whole unless it is longer than any real one.
inline constexpr std::size_t kQuotedPathChars = 512;

Error invalid_type(const Value& got, std::string_view what);
Error invalid_value(const Value& got, std::string_view what);
Error invalid_length(std::size_t n, std::string_view what);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);

Result<std::string> read_text(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::int32_t> read_i32(const Value& v);
Result<std::int64_t> read_i64(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<double> read_f64(const Value& v);
Result<std::vector<std::string>> read_text_array(const Value& v);

// Reads `v` into `out` by the rule of the out type. std::optional<T> takes
// null as absent; Value takes anything.
Result<void> read_into(std::string& out, const Value& v);
Result<void> read_into(bool& out, const Value& v);
Result<void> read_into(std::int32_t& out, const Value& v);
Result<void> read_into(std::int64_t& out, const Value& v);
Result<void> read_into(std::uint32_t& out, const Value& v);
Result<void> read_into(std::uint64_t& out, const Value& v);
Result<void> read_into(double& out, const Value& v);
Result<void> read_into(std::vector<std::string>& out, const Value& v);
Result<void> read_into(Value& out, const Value& v);

template <class T>
Result<void> read_into(std::optional<T>& out, const Value& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T inner{};
  SARVIK_TRY(read_into(inner, v));
  out = std::move(inner);
  return {};
}

// What a record reader does with a field that the input does not give.
enum class Presence {
  required,  // missing key: "missing field"; array too short: "invalid length"
  optional,  // missing key: default value; array too short: "invalid length"
  trailing,  // missing key or array end: default value
};

template <class R>
struct FieldSpec {
  std::string_view name;
  Presence presence;
  std::function<Result<void>(R&, const Value&)> read;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// A field read by its member's own type; optional members may lack their key.
template <class R, class M>
FieldSpec<R> field(std::string_view name, M R::*member) {
  constexpr Presence presence = is_optional<M>::value ? Presence::optional : Presence::required;
  return {name, presence, [member](R& r, const Value& v) { return read_into(r.*member, v); }};
}

// A field that may be left off in both forms and then keeps its default.
template <class R, class M>
FieldSpec<R> trailing_field(std::string_view name, M R::*member) {
  auto spec = field(name, member);
  spec.presence = Presence::trailing;
  return spec;
}

template <class R>
class RecordReader {
 public:
  RecordReader(std::string name, std::vector<FieldSpec<R>> fields)
      : name_(std::move(name)), fields_(std::move(fields)) {}

  const std::string& name() const { return name_; }
  std::string struct_name() const { return "struct " + name_; }

  // Object or array; any other kind is an invalid type naming the struct.
  Result<R> read(const Value& v) const {
    if (v.is_object()) return from_object(v);
    if (v.is_array()) return from_array(v);
    return invalid_type(v, struct_name());
  }

  Result<R> from_object(const Value& v) const {
    R record{};
    std::vector<bool> given(fields_.size(), false);
    // nlohmann::json keeps members in a std::map: ascending byte order of key.
    for (const auto& [key, member] : v.items()) {
      for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name != key) continue;
        SARVIK_TRY(fields_[i].read(record, member));
        given[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!given[i] && fields_[i].presence == Presence::required) return missing_field(fields_[i].name);
    }
    return record;
  }

  Result<R> from_array(const Value& v) const {
    R record{};
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i >= n) {
        if (fields_[i].presence == Presence::trailing) continue;
        return invalid_length(n, expected_elements());
      }
      SARVIK_TRY(fields_[i].read(record, v[i]));
    }
    if (n > fields_.size()) return invalid_length(n, "fewer elements in array");
    return record;
  }

  std::string expected_elements() const {
    return struct_name() + " with " + std::to_string(fields_.size()) + " elements";
  }

 private:
  std::string name_;
  std::vector<FieldSpec<R>> fields_;
};

// A JSON array of records, each element read by the record's two forms.
template <class R>
Result<std::vector<R>> read_record_list(const Value& v, const RecordReader<R>& reader) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<R> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    SARVIK_ASSIGN_OR_RETURN(R item, reader.read(element));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace sarvik::json
