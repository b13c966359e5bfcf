#include "app/command_message.h"

#include <utility>

namespace sarvik::app {

Reply::Reply(std::string command, Sink sink) : command_(std::move(command)), sink_(std::move(sink)) {}

Reply::Reply(Reply&& other) noexcept
    : command_(std::move(other.command_)), sink_(std::exchange(other.sink_, nullptr)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) reject("command " + command_ + " ended without a reply");
    command_ = std::move(other.command_);
    sink_ = std::exchange(other.sink_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) reject("command " + command_ + " ended without a reply");
}

void Reply::resolve(json::Answer value) { answer(true, std::move(value)); }

void Reply::reject(const std::string& text) { answer(false, json::OrderedValue(text)); }

void Reply::answer(bool ok, json::Answer value) {
  // Taken out first so that a sink that throws still counts as answered.
  Sink sink = std::exchange(sink_, nullptr);
  if (sink) sink(ok, std::move(value));
}

}  // namespace sarvik::app
