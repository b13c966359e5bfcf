#pragma once
// The commands through which a client that captures audio by other means
// pushes it as Base64 chunks into a recording's voice buffer.

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "voice/voice_buffers.h"

namespace sarvik::voice {

inline constexpr std::uint32_t kMinVoiceSampleRate = 8000;
inline constexpr std::uint32_t kMaxVoiceSampleRate = 192000;

// A new empty buffer for the recording, replacing any it had. The rate,
// 16000 when absent, must lie in 8000-192000.
Result<void> voice_begin(VoiceBuffers& state, const std::string& recording_id, std::int64_t started_at_ms,
                         std::optional<std::uint32_t> sample_rate);

// Appends the decoded chunk to the recording's buffer (dropped silently at
// the cap).
Result<void> voice_append(VoiceBuffers& state, const std::string& recording_id, const std::string& chunk_base64);

// Removes the recording's buffer if there is one; never fails.
Result<void> voice_cancel(VoiceBuffers& state, const std::string& recording_id);

}  // namespace sarvik::voice
