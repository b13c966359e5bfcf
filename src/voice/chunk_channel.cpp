#include "voice/chunk_channel.h"

namespace sarvik::voice {

namespace detail {

ChunkQueue::ChunkQueue() {
  tail_ = new Node;
  head_.store(tail_, std::memory_order_relaxed);
}

ChunkQueue::~ChunkQueue() {
  // Both ends are gone: nothing runs concurrently any more.
  Node* node = tail_;
  while (node) {
    Node* next = node->next.load(std::memory_order_relaxed);
    delete node;
    node = next;
  }
}

void ChunkQueue::push(MicChunk chunk) {
  auto* node = new Node;
  node->chunk = std::move(chunk);
  Node* previous = head_.exchange(node, std::memory_order_acq_rel);
  previous->next.store(node, std::memory_order_release);
}

std::optional<MicChunk> ChunkQueue::pop() {
  Node* next = tail_->next.load(std::memory_order_acquire);
  // Empty, or a producer is between its exchange and its link: that chunk
  // is taken by the next drain.
  if (!next) return std::nullopt;
  MicChunk chunk = std::move(next->chunk);
  delete tail_;
  tail_ = next;
  return chunk;
}

}  // namespace detail

bool ChunkSender::send(MicChunk chunk) {
  if (!queue_ || !queue_->receiver_alive.load(std::memory_order_acquire)) return false;
  queue_->push(std::move(chunk));
  return true;
}

ChunkReceiver::~ChunkReceiver() {
  if (queue_) queue_->receiver_alive.store(false, std::memory_order_release);
}

std::vector<MicChunk> ChunkReceiver::drain() {
  std::vector<MicChunk> out;
  while (auto chunk = queue_->pop()) out.push_back(std::move(*chunk));
  return out;
}

ChunkChannel make_chunk_channel() {
  auto queue = std::make_shared<detail::ChunkQueue>();
  return {ChunkSender(queue), ChunkReceiver(queue)};
}

}  // namespace sarvik::voice
