#include "app/shell/event_hub.h"

#include <algorithm>

namespace sarvik::shell {

std::optional<Event> EventStream::next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> held(mutex_);
  wake_.wait_for(held, timeout, [&] { return closed_ || !pending_.empty(); });
  if (pending_.empty() || closed_) return std::nullopt;
  Event event = std::move(pending_.front());
  pending_.pop_front();
  return event;
}

bool EventStream::closed() const {
  std::lock_guard<std::mutex> held(mutex_);
  return closed_;
}

void EventStream::close() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

void EventStream::push(const Event& event) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (closed_) return;
    if (pending_.size() >= max_pending_) {
      closed_ = true;
      pending_.clear();
    } else {
      pending_.push_back(event);
    }
  }
  wake_.notify_all();
}

std::shared_ptr<EventStream> EventHub::subscribe() {
  auto stream = std::make_shared<EventStream>(kMaxPendingPerStream);
  std::lock_guard<std::mutex> held(mutex_);
  if (closed_)
    stream->close();
  else
    streams_.push_back(stream);
  return stream;
}

void EventHub::emit(std::string_view name, const json::OrderedValue& payload) {
  const Event event{std::string(name), json::write(payload)};
  std::lock_guard<std::mutex> held(mutex_);
  std::erase_if(streams_, [&](const std::weak_ptr<EventStream>& weak) {
    auto stream = weak.lock();
    if (!stream || stream->closed()) return true;
    stream->push(event);
    return false;
  });
}

void EventHub::close() {
  std::lock_guard<std::mutex> held(mutex_);
  closed_ = true;
  for (auto& weak : streams_)
    if (auto stream = weak.lock()) stream->close();
  streams_.clear();
}

std::size_t EventHub::stream_count() {
  std::lock_guard<std::mutex> held(mutex_);
  std::erase_if(streams_, [](const auto& weak) {
    auto stream = weak.lock();
    return !stream || stream->closed();
  });
  return streams_.size();
}

std::string format_sse(const Event& event) {
  // Compact JSON holds no line breaks, and event names are the program's
  // own; a break in a name would still not start a forged field.
  std::string name = event.name;
  std::replace(name.begin(), name.end(), '\n', ' ');
  std::replace(name.begin(), name.end(), '\r', ' ');
  return "event: " + name + "\ndata: " + event.data + "\n\n";
}

}  // namespace sarvik::shell
