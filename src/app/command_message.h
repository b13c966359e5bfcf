#pragma once
// A command message as the bridge delivers it: the command name, the payload
// and the reply that answers the call exactly once.

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/app_events.h"
#include "core/json_read.h"
#include "core/json_write.h"

namespace sarvik::app {

// The calling page's application handle, taken from the call and handed to
// the bodies that emit events or show notifications. A message without one
// (a test, a call before the window exists) reaches the bodies as a handle
// that delivers nothing.
using AppHandle = std::shared_ptr<AppEvents>;

// A payload the bridge delivered as raw bytes instead of JSON.
struct RawBytes {
  std::string bytes;
};

using Payload = std::variant<json::Value, RawBytes>;

// Resolves or rejects one call. Move-only; whatever happens to the command,
// the sink is called exactly once: a reply dropped unanswered (a command that
// panicked, a queue dropped at shutdown) rejects the call, so the page never
// waits forever.
class Reply {
 public:
  // `ok` true resolves the call with `value`; false rejects it (a JSON string).
  using Sink = std::function<void(bool ok, json::Answer value)>;

  Reply(std::string command, Sink sink);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(json::Answer value);
  void reject(const std::string& text);
  bool answered() const { return !sink_; }

 private:
  void answer(bool ok, json::Answer value);

  std::string command_;
  Sink sink_;
};

struct CommandMessage {
  std::string name;
  Payload payload;
  AppHandle app;
  Reply reply;
};

}  // namespace sarvik::app
