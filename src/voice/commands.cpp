#include "voice/commands.h"

#include "core/base64.h"

namespace sarvik::voice {

Result<void> voice_begin(VoiceBuffers& state, const std::string& recording_id, std::int64_t started_at_ms,
                         std::optional<std::uint32_t> sample_rate) {
  const std::uint32_t rate = sample_rate.value_or(kDefaultVoiceSampleRate);
  // A rate of 0 would divide by zero in the progress line, and one far
  // below speech rates makes the later segmentation's frames empty.
  if (rate < kMinVoiceSampleRate || rate > kMaxVoiceSampleRate)
    return error("voice sample rate " + std::to_string(rate) + " out of range (8000-192000)");
  SARVIK_ASSIGN_OR_RETURN(auto buffers, state.lock());
  VoiceBuffer fresh;
  fresh.started_at_ms = started_at_ms;
  fresh.sample_rate = rate;
  (*buffers)[recording_id] = std::move(fresh);
  return {};
}

Result<void> voice_append(VoiceBuffers& state, const std::string& recording_id, const std::string& chunk_base64) {
  // Decoded before the lock: other appends and the capture thread need not
  // wait for it.
  auto bytes = base64::decode(chunk_base64);
  if (!bytes) return error("voice chunk base64 decode failed: " + bytes.error());
  SARVIK_ASSIGN_OR_RETURN(auto buffers, state.lock());
  auto found = buffers->find(recording_id);
  if (found == buffers->end()) return error("voice buffer not found (did you call voice_begin?)");
  // The sender learns that its audio is no longer kept, and stops.
  if (!append_voice_pcm(found->second, *bytes, recording_id)) return error(std::string(kVoiceBufferFullText));
  return {};
}

Result<void> voice_cancel(VoiceBuffers& state, const std::string& recording_id) {
  // A poisoned lock removes nothing and still answers null.
  if (auto buffers = state.lock()) buffers.value()->erase(recording_id);
  return {};
}

}  // namespace sarvik::voice
