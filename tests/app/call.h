#pragma once
// Sends commands through a dispatcher and waits for their answers.

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/dispatcher.h"

namespace sarvik::app::testing {

struct Answer {
  bool ok = false;
  json::OrderedValue value;

  // The rejection text, or "" for a resolved call.
  std::string error() const { return ok || !value.is_string() ? "" : value.get<std::string>(); }
};

// An answer as a value; a text written ahead is read back.
inline json::OrderedValue as_value(json::Answer answer) {
  if (auto* value = std::get_if<json::OrderedValue>(&answer)) return std::move(*value);
  return json::OrderedValue::parse(json::write(std::move(answer)));
}

// Dispatches without waiting; the future holds the answer. `app` receives
// the events the command sends.
inline std::future<Answer> send(Dispatcher& dispatcher, const std::string& name, Payload payload,
                                bool* handled = nullptr, AppHandle app = nullptr) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answer = promise->get_future();
  Reply reply(name,
              [promise](bool ok, json::Answer value) { promise->set_value(Answer{ok, as_value(std::move(value))}); });
  const bool was_handled =
      dispatcher.dispatch_command(CommandMessage{name, std::move(payload), std::move(app), std::move(reply)});
  if (handled) *handled = was_handled;
  return answer;
}

// A generous deadline: an answer that never comes fails the test, and on a
// busy machine a PDF export alone can take a minute.
inline Answer wait(std::future<Answer>& answer) {
  if (answer.wait_for(std::chrono::minutes(3)) != std::future_status::ready) return Answer{false, "timed out"};
  return answer.get();
}

inline Answer call(Dispatcher& dispatcher, const std::string& name, Payload payload = json::Value::object()) {
  auto answer = send(dispatcher, name, std::move(payload));
  return wait(answer);
}

inline json::Value parse(const char* text) { return json::Value::parse(text); }

}  // namespace sarvik::app::testing
