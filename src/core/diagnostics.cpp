#include "core/diagnostics.h"

#include <mutex>

namespace sarvik::diag {

namespace {

std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

Sink& current_sink() {
  static Sink sink;
  return sink;
}

}  // namespace

namespace detail {

std::atomic<int> max_level{-1};

void deliver(Record record) {
  std::lock_guard<std::mutex> held(sink_mutex());
  // The sink may have been detached, or narrowed, since the caller looked.
  if (!current_sink() || static_cast<int>(record.level) > max_level.load()) return;
  current_sink()(record);
}

}  // namespace detail

ScopedSink::ScopedSink(Level max_level, Sink sink) {
  std::lock_guard<std::mutex> held(sink_mutex());
  current_sink() = std::move(sink);
  detail::max_level.store(static_cast<int>(max_level), std::memory_order_release);
}

ScopedSink::~ScopedSink() {
  std::lock_guard<std::mutex> held(sink_mutex());
  detail::max_level.store(-1, std::memory_order_release);
  current_sink() = nullptr;
}

}  // namespace sarvik::diag
