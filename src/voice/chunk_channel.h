#pragma once
// The channel that carries processed audio chunks from the audio library's
// stream thread to the capture thread. Sending never waits: it is an atomic
// exchange on a linked queue, so a capture thread that is busy (or holds the
// buffers' lock) can never stall the audio callback. The receiver only takes
// what is waiting, without blocking; once it is gone, sends are dropped.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sarvik::voice {

// One chunk of signed 16-bit mono samples at 16,000 Hz.
using MicChunk = std::vector<std::int16_t>;

namespace detail {

// A queue with many producers and one consumer: producers swing `head` to
// their node, the consumer walks from `tail` (a node already taken).
class ChunkQueue {
 public:
  ChunkQueue();
  ~ChunkQueue();
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  void push(MicChunk chunk);
  std::optional<MicChunk> pop();

  std::atomic<bool> receiver_alive{true};

 private:
  struct Node {
    std::atomic<Node*> next{nullptr};
    MicChunk chunk;
  };
  std::atomic<Node*> head_;
  Node* tail_;
};

}  // namespace detail

class ChunkSender {
 public:
  ChunkSender() = default;
  explicit ChunkSender(std::shared_ptr<detail::ChunkQueue> queue) : queue_(std::move(queue)) {}

  // False when the receiver is gone; the chunk is then dropped.
  bool send(MicChunk chunk);

 private:
  std::shared_ptr<detail::ChunkQueue> queue_;
};

class ChunkReceiver {
 public:
  explicit ChunkReceiver(std::shared_ptr<detail::ChunkQueue> queue) : queue_(std::move(queue)) {}
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&&) noexcept = default;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ~ChunkReceiver();

  // Every chunk waiting now, oldest first, without blocking.
  std::vector<MicChunk> drain();

 private:
  std::shared_ptr<detail::ChunkQueue> queue_;
};

struct ChunkChannel {
  ChunkSender sender;
  ChunkReceiver receiver;
};

ChunkChannel make_chunk_channel();

}  // namespace sarvik::voice
