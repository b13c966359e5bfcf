#pragma once
// Turns the narration buffer of a recording into what the speech service is
// sent: the stretches in which the user spoke, each given to the step that
// follows it, cut into pieces of at most 28 s and wrapped as WAV files.
// Everything here is a pure computation on memory and never fails: empty or
// unusable input gives empty results.

#include <cstdint>
#include <span>
#include <vector>

namespace sarvik::voice {

// Detection works in 50 ms frames.
inline constexpr std::int64_t kVadFrameMs = 50;
// A frame is voiced when its RMS reaches the single-precision 0.0035; the
// comparison itself is in double precision.
inline constexpr double kVoicedRms = static_cast<double>(0.0035f);
// Silences up to this long stay inside one region.
inline constexpr std::int64_t kLongestJoinedSilenceMs = 300;
// Shorter regions are dropped (a cough, a click of the mouse).
inline constexpr std::int64_t kShortestRegionMs = 300;
// The longest piece the speech service is sent.
inline constexpr std::int64_t MAX_PIECE_MS = 28'000;
// Shorter pieces of the step-boundary slicing are dropped.
inline constexpr std::int64_t kShortestFallbackPieceMs = 300;
// The rates the voice buffer accepts; others give empty results here.
inline constexpr std::uint32_t kLowestSegmentRate = 8'000;
inline constexpr std::uint32_t kHighestSegmentRate = 192'000;

struct VoiceRegion {
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  bool operator==(const VoiceRegion&) const = default;
};

// The pieces are views into the buffer they were cut from, valid while it
// lives: cutting copies nothing, and the narration is never held twice.
struct StepAudio {
  std::size_t step_index = 0;
  std::vector<std::span<const std::uint8_t>> pieces;  // 16-bit little-endian mono PCM each
};

// Signed 16-bit little-endian samples in order; a trailing odd byte is ignored.
std::vector<std::int16_t> bytes_to_i16_samples(std::span<const std::uint8_t> bytes);

// The buffer's length in whole milliseconds.
std::int64_t pcm_total_ms(std::size_t byte_length, std::uint32_t rate);

// The stretches of speech, in time order, each at least 300 ms long.
std::vector<VoiceRegion> detect_voice_regions(std::span<const std::uint8_t> pcm, std::uint32_t rate);

// Each region goes to the first step whose offset lies after its start (the
// last step when none does) and is cut into pieces. Offsets are clamped to
// the buffer; the result is in ascending step index.
std::vector<StepAudio> assign_regions_to_steps(std::span<const std::uint8_t> pcm, std::uint32_t rate,
                                               std::span<const std::int64_t> step_offsets_ms);

// Cuts the buffer at the step offsets alone, for a buffer that is not silent
// but in which detection found no speech.
std::vector<StepAudio> slice_audio_by_steps(std::span<const std::uint8_t> pcm, std::uint32_t rate,
                                            std::span<const std::int64_t> step_offsets_ms);

// A 44-byte PCM WAV header (mono, 16 bits) followed by the piece unchanged.
std::vector<std::uint8_t> encode_wav_pcm16(std::span<const std::uint8_t> pcm, std::uint32_t rate);

}  // namespace sarvik::voice
