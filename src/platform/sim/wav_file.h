#pragma once
// Reading a WAV file into float samples, for the simulated microphone.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/result.h"

namespace sarvik::platform {

struct WavAudio {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;  // interleaved, about [-1, 1]
};

// 16-bit PCM or 32-bit float, plain or extensible format, any rate and
// channel count.
Result<WavAudio> read_wav(const std::filesystem::path& path);

}  // namespace sarvik::platform
