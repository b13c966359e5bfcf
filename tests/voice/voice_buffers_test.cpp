#include "voice/voice_buffers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/base64.h"
#include "core/paths.h"
#include "support/debug_log.h"
#include "voice/commands.h"

namespace sarvik::voice {
namespace {

constexpr const char* kNotFound = "voice buffer not found (did you call voice_begin?)";

// A private debug log, read and emptied per case.
class VoiceBuffersTest : public ::testing::Test {
 protected:
  std::vector<std::string> take_log() { return log_.take(); }

  static std::string zeros(std::size_t n) { return base64::encode(std::string(n, '\0')); }

  sarvik::testing::DebugLogCapture log_;
};

TEST_F(VoiceBuffersTest, CommandsAndTheirLogLines) {
  // One scripted client per case: each step is a command with the error it
  // must give ("" for null); `fill` puts bytes straight into the buffer.
  struct Step {
    enum Kind { begin, append, cancel, fill } kind;
    std::string arg = "";  // Base64 for append
    std::int64_t started_at_ms = 0;
    std::optional<std::uint32_t> rate = std::nullopt;
    std::size_t fill_bytes = 0;
    std::string error = "";
  };
  struct Want {
    std::uint32_t rate;
    std::int64_t started_at_ms;
    std::size_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> log;
    std::optional<Want> buffer;
  };
  const std::size_t cap = kVoiceBufferCapBytes;
  const Case cases[] = {
      {"no rate stores 16000", {{Step::begin, "", 7}}, {}, Want{16000, 7, 0}},
      {"a 48 kHz buffer reports seconds at its rate",
       {{Step::begin, "", 1, 48000}, {Step::append, zeros(320000)}},
       {"[VOICE] capture r: 3s / 312 KB"},
       Want{48000, 1, 320000}},
      {"a second begin leaves one empty buffer with its start time",
       {{Step::begin, "", 5}, {Step::append, "AAE="}, {Step::begin, "", 9}},
       {},
       Want{16000, 9, 0}},
      {"append without begin", {{Step::append, "AAE=", 0, {}, 0, kNotFound}}, {}, std::nullopt},
      {"Base64 without its padding",
       {{Step::begin}, {Step::append, "AAE", 0, {}, 0, "voice chunk base64 decode failed: Invalid padding"}},
       {},
       Want{16000, 0, 0}},
      {"the cap takes 10 bytes and drops the next 2 whole",
       {{Step::begin},
        {Step::fill, "", 0, {}, cap - 10},
        {Step::append, zeros(10)},
        {Step::append, zeros(2), 0, {}, 0, std::string(kVoiceBufferFullText)}},
       {"[VOICE] buffer limit reached for r, dropping 2 bytes"},
       Want{16000, 0, cap}},
      {"one progress line per 320,000 bytes",
       {{Step::begin}, {Step::append, zeros(320000)}, {Step::append, zeros(1)}, {Step::append, zeros(319999)}},
       {"[VOICE] capture r: 10s / 312 KB", "[VOICE] capture r: 20s / 625 KB"},
       Want{16000, 0, 640000}},
      {"an odd byte count is kept", {{Step::begin}, {Step::append, "AQ=="}}, {}, Want{16000, 0, 1}},
      {"cancel of an unknown id", {{Step::cancel}}, {}, std::nullopt},
      {"cancel removes the buffer",
       {{Step::begin}, {Step::cancel}, {Step::append, "AAE=", 0, {}, 0, kNotFound}},
       {},
       std::nullopt},
  };
  for (const auto& c : cases) {
    VoiceBuffers buffers;
    for (const auto& step : c.steps) {
      Result<void> done;
      switch (step.kind) {
        case Step::begin: done = voice_begin(buffers, "r", step.started_at_ms, step.rate); break;
        case Step::append: done = voice_append(buffers, "r", step.arg); break;
        case Step::cancel: done = voice_cancel(buffers, "r"); break;
        case Step::fill: {
          auto map = buffers.lock();
          auto& buffer = (*map)->at("r");
          buffer.pcm.resize(step.fill_bytes);
          buffer.progress_mark = step.fill_bytes / kProgressStepBytes;
          break;
        }
      }
      EXPECT_EQ(done.ok() ? "" : done.error(), step.error) << c.name;
    }
    EXPECT_EQ(take_log(), c.log) << c.name;
    auto map = buffers.lock();
    ASSERT_TRUE(map.ok());
    const auto found = (*map)->find("r");
    ASSERT_EQ(found != (*map)->end(), c.buffer.has_value()) << c.name;
    if (!c.buffer) continue;
    EXPECT_EQ((*map)->size(), 1u) << c.name;
    EXPECT_EQ(found->second.sample_rate, c.buffer->rate) << c.name;
    EXPECT_EQ(found->second.started_at_ms, c.buffer->started_at_ms) << c.name;
    EXPECT_EQ(found->second.pcm.size(), c.buffer->bytes) << c.name;
  }
}

TEST_F(VoiceBuffersTest, RatesOutsideEightToOneHundredNinetyTwoKilohertzAreRefused) {
  VoiceBuffers buffers;
  ASSERT_TRUE(voice_begin(buffers, "r", 1, std::nullopt));
  for (std::uint32_t rate : {0u, 7999u, 192001u}) {
    auto refused = voice_begin(buffers, "r", 2, rate);
    ASSERT_FALSE(refused.ok()) << rate;
    EXPECT_EQ(refused.error(), "voice sample rate " + std::to_string(rate) + " out of range (8000-192000)");
    // Nothing stored: the earlier buffer stays as it was.
    EXPECT_EQ((*buffers.lock())->at("r").started_at_ms, 1);
  }
  for (std::uint32_t rate : {8000u, 192000u}) {
    ASSERT_TRUE(voice_begin(buffers, "r", 3, rate)) << rate;
    EXPECT_EQ((*buffers.lock())->at("r").sample_rate, rate);
  }
}

TEST_F(VoiceBuffersTest, CopiesShareOneMapAndAPoisonedLockFailsBeginAndAppendButNotCancel) {
  VoiceBuffers buffers;
  VoiceBuffers capture_thread_copy = buffers;
  ASSERT_TRUE(voice_begin(capture_thread_copy, "r", 1, std::nullopt));
  ASSERT_TRUE(voice_append(buffers, "r", "AAE="));
  EXPECT_EQ((*capture_thread_copy.lock())->at("r").pcm, (std::vector<std::uint8_t>{0, 1}));

  try {
    auto held = buffers.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(voice_begin(buffers, "r", 1, std::nullopt).error(), kPoisonedLockText);
  EXPECT_EQ(voice_append(capture_thread_copy, "r", "AAE=").error(), kPoisonedLockText);
  // The chunk is decoded before the lock is taken.
  EXPECT_EQ(voice_append(buffers, "r", "A").error(), "voice chunk base64 decode failed: Invalid input length.");
  EXPECT_TRUE(voice_cancel(buffers, "r").ok());
}

TEST_F(VoiceBuffersTest, LineBreaksInAnIdDoNotStartALogLine) {
  VoiceBuffers buffers;
  ASSERT_TRUE(voice_begin(buffers, "a\nb", 0, std::nullopt));
  ASSERT_TRUE(voice_append(buffers, "a\nb", zeros(320000)));
  EXPECT_EQ(take_log(), std::vector<std::string>{"[VOICE] capture a b: 10s / 312 KB"});
}

}  // namespace
}  // namespace sarvik::voice
