#pragma once
// Compact JSON text in the one format every reply, stored setting and export
// uses: no spaces, strings escaped minimally, doubles in their shortest
// round-trip form with a fraction or an exponent ("1.0", "12.5", "1e-7").

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace sarvik::json {

using OrderedValue = nlohmann::ordered_json;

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

// Shortest text that reads back as `v`; "null" when `v` is not finite.
std::string format_f64(double v);

// `s` as a JSON string literal, quotes included.
std::string quote(std::string_view s);
void append_quoted(std::string& out, std::string_view s);

// Members in the value's own order: ascending key order for nlohmann::json,
// insertion (declared) order for ordered_json.
std::string write(const nlohmann::json& v);
std::string write(const OrderedValue& v);

// Members of every object in ascending byte order of key, whatever the order
// they were inserted in.
std::string write_sorted(const OrderedValue& v);

}  // namespace sarvik::json
