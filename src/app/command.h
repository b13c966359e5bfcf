#pragma once
// One command of the table: its name, where it runs, its parameters in
// reading order and the body they are handed to. The parameter readers give
// the page's error texts, so a body never formats an argument error itself.
//
//   command("add_step", Runs::inline_, &add_step_body, db, text("recordingId"), i32("orderIndex"),
//           record("stepData", editor::step_data_reader))
//
// reads the state first, then each argument in turn; the first that fails
// answers the call and the body does not run.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/command_message.h"
#include "app/state_registry.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::app {

enum class Runs {
  inline_,  // one at a time, in arrival order, on the command thread
  task,     // on a runtime worker, concurrently with everything else
  // Read-only commands that read files: one at a time on a thread of their
  // own, each after every inline command that arrived before it, so a large
  // read never holds up the commands behind it.
  reads_files,
};

// What a parameter reader sees of one call.
struct Call {
  const std::string& command;
  const Payload& payload;
  const AppHandle& app;
  const StateRegistry& states;
};

enum class ParamKind { state, app, json };

struct ParamInfo {
  std::string_view key;
  ParamKind kind;
  bool optional;  // JSON arguments only: absent or null gives none
};

struct Command {
  std::string_view name;
  Runs runs;
  bool bound;  // false while the owning subsystem is not in this build
  std::vector<ParamInfo> params;
  std::function<Result<json::Answer>(const Call&)> run;
  // A read: it changes nothing, so a client may send it again when the
  // connection it went out on ended before the answer (see may_resend).
  bool resendable = false;
  // Called by the page on a timer (see polled).
  bool polled = false;
};

// "invalid args `{key}` for command `{name}`: {reason}"
Error invalid_args(const Call& call, std::string_view key, std::string_view reason);

// The value of `key` in the payload: null when absent, an error for a raw
// byte payload.
Result<const json::Value*> find_arg(const Call& call, std::string_view key);

std::string unavailable_text(std::string_view command);

// ---- parameter kinds ------------------------------------------------------

template <class T>
struct Arg {
  std::string_view key;

  ParamInfo info() const { return {key, ParamKind::json, json::is_optional<T>::value}; }

  Result<T> read(const Call& call) const {
    SARVIK_ASSIGN_OR_RETURN(const json::Value* value, find_arg(call, key));
    if (!value) {
      if constexpr (json::is_optional<T>::value) return T{};
      return invalid_args(call, key, "command " + call.command + " missing required key " + std::string(key));
    }
    T out{};
    auto read = json::read_into(out, *value);
    if (!read) return invalid_args(call, key, read.error());
    return out;
  }
};

template <class R>
struct RecordArg {
  std::string_view key;
  const json::RecordReader<R>& (*reader)();

  ParamInfo info() const { return {key, ParamKind::json, false}; }

  Result<R> read(const Call& call) const {
    SARVIK_ASSIGN_OR_RETURN(const json::Value* value, find_arg(call, key));
    if (!value) return invalid_args(call, key, "command " + call.command + " missing required key " + std::string(key));
    auto record = reader().read(*value);
    if (!record) return invalid_args(call, key, record.error());
    return std::move(record).value();
  }
};

// A shared state found by its type.
template <class S>
struct State {
  std::string_view key;

  ParamInfo info() const { return {key, ParamKind::state, false}; }

  Result<std::reference_wrapper<S>> read(const Call& call) const {
    if (S* state = call.states.template find<S>()) return std::ref(*state);
    return error("state not managed for field `" + std::string(key) + "` on command `" + call.command +
                 "`. You must call `.manage()` before using this command");
  }
};

// A state whose type belongs to a subsystem not in this build. Nothing can
// hand such a state over, so it is not looked up; the row names it so that
// binding the subsystem only changes the parameter's type.
struct PendingState {
  std::string_view key;

  struct Absent {};
  ParamInfo info() const { return {key, ParamKind::state, false}; }
  Result<Absent> read(const Call&) const { return Absent{}; }
};

struct AppParam {
  ParamInfo info() const { return {"app", ParamKind::app, false}; }
  Result<std::reference_wrapper<AppEvents>> read(const Call& call) const;
};

// The application handle itself, shared, for a body that hands it to a
// thread that outlives the call.
struct SharedAppParam {
  ParamInfo info() const { return {"app", ParamKind::app, false}; }
  Result<AppHandle> read(const Call& call) const;
};

inline Arg<std::string> text(std::string_view key) { return {key}; }
inline Arg<std::optional<std::string>> opt_text(std::string_view key) { return {key}; }
inline Arg<bool> boolean(std::string_view key) { return {key}; }
inline Arg<std::optional<bool>> opt_bool(std::string_view key) { return {key}; }
inline Arg<std::int32_t> i32(std::string_view key) { return {key}; }
inline Arg<std::optional<std::int32_t>> opt_i32(std::string_view key) { return {key}; }
inline Arg<std::int64_t> i64(std::string_view key) { return {key}; }
inline Arg<std::optional<std::uint32_t>> opt_u32(std::string_view key) { return {key}; }
inline Arg<std::optional<std::uint64_t>> opt_u64(std::string_view key) { return {key}; }
inline Arg<std::vector<std::string>> texts(std::string_view key) { return {key}; }
inline Arg<std::optional<std::vector<std::string>>> opt_texts(std::string_view key) { return {key}; }
inline Arg<json::Value> any_json(std::string_view key) { return {key}; }
template <class R>
RecordArg<R> record(std::string_view key, const json::RecordReader<R>& (*reader)()) {
  return {key, reader};
}

// ---- replies --------------------------------------------------------------

// A body's value as the reply's JSON, moved rather than copied (a reply may
// carry megabytes of pictures): nothing and an absent optional answer null;
// records answer through their to_json(json::OrderedValue&, const R&); a
// json::Text or json::Stream goes out as it was written.
template <class T>
json::Answer reply_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<V, json::Text> || std::is_same_v<V, json::Stream> || std::is_same_v<V, json::Answer>) {
    return json::Answer(std::forward<T>(value));
  } else if constexpr (json::is_optional<V>::value) {
    if (!value) return json::OrderedValue(nullptr);
    return reply_value(std::move(*value));
  } else {
    return json::OrderedValue(std::forward<T>(value));
  }
}

template <class T>
Result<json::Answer> to_reply(Result<T>&& result) {
  if (!result) return std::move(result).take_error();
  if constexpr (std::is_void_v<T>) {
    return json::Answer(json::OrderedValue(nullptr));
  } else {
    return reply_value(std::move(result).value());
  }
}

// ---- rows -----------------------------------------------------------------

// The body of a command whose subsystem is not in this build: the parameters
// are still read, then the call answers "command `{name}` is not available in
// this build".
struct Unbound {};
inline constexpr Unbound unbound{};

namespace detail {

template <class Body, class Done>
Result<json::Answer> read_params(const Call& call, const Body& body, Done&& done) {
  if constexpr (std::is_same_v<Body, Unbound>) {
    return error(unavailable_text(call.command));
  } else {
    return to_reply(std::apply(body, std::forward<Done>(done)));
  }
}

template <class Body, class Done, class P, class... Rest>
Result<json::Answer> read_params(const Call& call, const Body& body, Done&& done, const P& param, const Rest&... rest) {
  auto value = param.read(call);
  if (!value) return std::move(value).take_error();
  // make_tuple turns a reference_wrapper into a reference: states reach the
  // body as S&.
  return read_params(call, body, std::tuple_cat(std::forward<Done>(done), std::make_tuple(std::move(value).value())),
                     rest...);
}

}  // namespace detail

template <class Body, class... P>
Command command(std::string_view name, Runs runs, Body body, P... params) {
  Command row{name, runs, !std::is_same_v<Body, Unbound>, {params.info()...}, {}};
  row.run = [body = std::move(body), params...](const Call& call) {
    return detail::read_params(call, body, std::tuple<>{}, params...);
  };
  return row;
}

// Marks a row of the table as a read that may be sent again. Not every
// name that starts like a read is one: taking the pending deep link empties
// it, so a second send would lose the link.
inline Command may_resend(Command row) {
  row.resendable = true;
  return row;
}

// The names of the rows marked so.
std::set<std::string, std::less<>> resendable_commands(const std::vector<Command>& table);

// Marks a row the page calls on a timer, so that the next call makes good a
// call lost with its connection: the window's relay may send it on a kept
// connection although it is no read (shell::may_share_connection).
inline Command polled(Command row) {
  row.polled = true;
  return row;
}

// The names of the rows marked polled.
std::set<std::string, std::less<>> polled_commands(const std::vector<Command>& table);

}  // namespace sarvik::app
