#pragma once
// Broadcast of named events to every open event stream of the bridge.
// Each stream has its own queue; a stream that falls too far behind is closed
// rather than letting its queue grow without bound (the page's event source
// reconnects on its own).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"

namespace sarvik::shell {

struct Event {
  std::string name;
  std::string data;  // the payload as compact JSON
};

class EventStream {
 public:
  explicit EventStream(std::size_t max_pending) : max_pending_(max_pending) {}

  // The next event, or none after `timeout` or once the stream is closed.
  std::optional<Event> next(std::chrono::milliseconds timeout);
  bool closed() const;
  void close();

 private:
  friend class EventHub;
  void push(const Event& event);

  const std::size_t max_pending_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> pending_;
  bool closed_ = false;
};

class EventHub {
 public:
  static constexpr std::size_t kMaxPendingPerStream = 4096;

  std::shared_ptr<EventStream> subscribe();
  void emit(std::string_view name, const json::OrderedValue& payload);
  // Closes every stream and refuses new ones: the bridge is shutting down.
  void close();
  std::size_t stream_count();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<EventStream>> streams_;
  bool closed_ = false;
};

// One event in the server-sent events format ("event: ...\ndata: ...\n\n").
std::string format_sse(const Event& event);

}  // namespace sarvik::shell
