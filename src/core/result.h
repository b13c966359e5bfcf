#pragma once
// Value-or-error-text results passed between modules. Errors are the
// user-facing texts themselves, so a command body can hand them on unchanged.

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace sarvik {

struct Error {
  std::string text;
};

inline Error error(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : state_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).text; }
  Error take_error() && { return std::get<1>(std::move(state_)); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(Error e) : error_(std::move(e.text)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  std::string error_;
  bool failed_ = false;
};

template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};

}  // namespace sarvik

#define SARVIK_CONCAT_INNER(a, b) a##b
#define SARVIK_CONCAT(a, b) SARVIK_CONCAT_INNER(a, b)

// Returns the error of a failed Result from the enclosing function.
#define SARVIK_TRY(expr)                                                      \
  do {                                                                        \
    auto&& sarvik_try_result = (expr);                                        \
    if (!sarvik_try_result) return std::move(sarvik_try_result).take_error(); \
  } while (0)

// Declares or assigns `lhs` from a successful Result, or returns its error.
#define SARVIK_ASSIGN_OR_RETURN(lhs, expr) \
  SARVIK_ASSIGN_OR_RETURN_IMPL(SARVIK_CONCAT(sarvik_result_, __LINE__), lhs, expr)
#define SARVIK_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                                 \
  if (!tmp) return std::move(tmp).take_error();      \
  lhs = std::move(tmp).value()
