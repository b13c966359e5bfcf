#pragma once
// A many-sender, one-receiver queue between threads. Sending fails
// once the receiver is gone, which tells a producer thread to stop. A bounded
// channel drops its oldest value to make room, for producers whose old values
// are worthless once newer ones exist (screen frames).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace sarvik {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { add(); }
  Sender(const Sender& other) : state_(other.state_) { add(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() {
    if (!state_) return;
    std::lock_guard<std::mutex> held(state_->mutex);
    --state_->senders;
    state_->ready.notify_all();
  }

  // False when the receiver is gone; the value is then dropped.
  bool send(T value) {
    if (!state_) return false;
    std::lock_guard<std::mutex> held(state_->mutex);
    if (!state_->receiver_alive) return false;
    if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) state_->queue.pop_front();
    state_->queue.push_back(std::move(value));
    state_->ready.notify_one();
    return true;
  }

 private:
  void add() {
    if (!state_) return;
    std::lock_guard<std::mutex> held(state_->mutex);
    ++state_->senders;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard<std::mutex> held(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  std::optional<T> try_recv() {
    std::lock_guard<std::mutex> held(state_->mutex);
    return pop();
  }

  // Everything waiting now, oldest first, without blocking.
  std::vector<T> drain() {
    std::lock_guard<std::mutex> held(state_->mutex);
    std::vector<T> out;
    out.reserve(state_->queue.size());
    while (auto value = pop()) out.push_back(std::move(*value));
    return out;
  }

  // Waits up to `timeout`; absent on timeout or when every sender is gone.
  std::optional<T> recv_for(std::chrono::nanoseconds timeout) {
    std::unique_lock<std::mutex> held(state_->mutex);
    state_->ready.wait_for(held, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop();
  }

  // True when no sender is left and nothing is waiting.
  bool disconnected() {
    std::lock_guard<std::mutex> held(state_->mutex);
    return state_->senders == 0 && state_->queue.empty();
  }

 private:
  std::optional<T> pop() {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// `capacity` 0 makes an unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace sarvik
