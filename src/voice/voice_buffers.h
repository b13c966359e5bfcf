#pragma once
// The narration of each recording, held in memory per recording until the
// transcription takes it: a map from recording id to its 16-bit PCM bytes.
// VoiceBuffers is a copyable handle to one lock around that map, so the
// capture thread can keep its own reference for the whole capture while the
// commands use the one that setup hands over.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/poisonable.h"
#include "core/result.h"

namespace sarvik::voice {

inline constexpr std::uint32_t kDefaultVoiceSampleRate = 16000;
// 3,145.728 s of 16 kHz mono: bounds the memory one recording can take.
inline constexpr std::size_t kVoiceBufferCapBytes = 0x6000000;
// The answer to an append past the cap.
inline constexpr std::string_view kVoiceBufferFullText = "录音已达上限（96 MiB），之后的音频不再保存";
// One progress line per 320,000 bytes (10 s at 16 kHz).
inline constexpr std::size_t kProgressStepBytes = 320000;

struct VoiceBuffer {
  std::vector<std::uint8_t> pcm;  // signed 16-bit little-endian mono
  std::int64_t started_at_ms = 0;
  std::uint64_t progress_mark = 0;                      // whole progress steps already logged
  std::uint32_t sample_rate = kDefaultVoiceSampleRate;  // never 0: the progress line divides by it
};

using VoiceBufferMap = std::unordered_map<std::string, VoiceBuffer>;

class VoiceBuffers {
 public:
  VoiceBuffers() : map_(std::make_shared<Poisonable<VoiceBufferMap>>()) {}

  Result<Poisonable<VoiceBufferMap>::Guard> lock() const { return map_->lock(); }

 private:
  std::shared_ptr<Poisonable<VoiceBufferMap>> map_;
};

// Appends `bytes` unless the buffer would pass the cap; then the whole chunk
// is dropped with one debug-log line and the answer is false. Logs the
// progress line each time the length reaches a new multiple of 320,000
// bytes. The caller holds the lock.
bool append_voice_pcm(VoiceBuffer& buffer, std::span<const std::uint8_t> bytes, std::string_view recording_id);

}  // namespace sarvik::voice
