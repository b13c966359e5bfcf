#include "voice/chunk_channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace sarvik::voice {
namespace {

TEST(ChunkChannel, ChunksArriveInOrderFromAnotherThread) {
  auto channel = make_chunk_channel();
  constexpr int kChunks = 20000;
  std::thread producer([sender = channel.sender]() mutable {
    for (int i = 0; i < kChunks; ++i) ASSERT_TRUE(sender.send(MicChunk{static_cast<std::int16_t>(i), 7}));
  });
  std::vector<MicChunk> got;
  while (got.size() < kChunks) {
    for (auto& chunk : channel.receiver.drain()) got.push_back(std::move(chunk));
    std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(channel.receiver.drain().empty());
  for (int i = 0; i < kChunks; ++i) ASSERT_EQ(got[i], (MicChunk{static_cast<std::int16_t>(i), 7})) << i;
}

TEST(ChunkChannel, SendingFailsOnceTheReceiverIsGone) {
  auto channel = make_chunk_channel();
  ChunkSender sender = channel.sender;
  EXPECT_TRUE(sender.send({1}));  // left unread: freed with the queue
  { ChunkReceiver gone = std::move(channel.receiver); }
  EXPECT_FALSE(sender.send({2}));
  EXPECT_FALSE(ChunkSender().send({3}));
}

}  // namespace
}  // namespace sarvik::voice
