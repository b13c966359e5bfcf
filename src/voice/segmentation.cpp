#include "voice/segmentation.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace sarvik::voice {
namespace {

bool usable_rate(std::uint32_t rate) { return rate >= kLowestSegmentRate && rate <= kHighestSegmentRate; }

std::int64_t clamp_offset(std::int64_t offset, std::int64_t total_ms) {
  return std::clamp<std::int64_t>(offset, 0, total_ms);
}

// The even byte offset of a time, as a signed 64-bit value.
std::int64_t byte_offset(std::int64_t t_ms, std::uint32_t rate) {
  const std::int64_t raw = t_ms * 2 * static_cast<std::int64_t>(rate) / 1000;
  return raw - (raw & 1);
}

// [s, e) in pieces of at most MAX_PIECE_MS; pieces shorter than `shortest_ms`
// are dropped, and so is a piece whose byte range is empty.
void cut_pieces(std::span<const std::uint8_t> pcm, std::uint32_t rate, std::int64_t s, std::int64_t e,
                std::int64_t shortest_ms, std::vector<std::span<const std::uint8_t>>& out) {
  const auto length = static_cast<std::int64_t>(pcm.size());
  while (s < e) {
    const std::int64_t piece_end = std::min(s + MAX_PIECE_MS, e);
    if (piece_end - s >= shortest_ms) {
      const std::int64_t from = byte_offset(s, rate);
      const std::int64_t to = std::min(byte_offset(piece_end, rate), length);
      if (from < to) out.push_back(pcm.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
    s = piece_end;
  }
}

}  // namespace

std::vector<std::int16_t> bytes_to_i16_samples(std::span<const std::uint8_t> bytes) {
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  return samples;
}

std::int64_t pcm_total_ms(std::size_t byte_length, std::uint32_t rate) {
  if (rate == 0) return 0;
  return static_cast<std::int64_t>(byte_length / 2) * 1000 / static_cast<std::int64_t>(rate);
}

std::vector<VoiceRegion> detect_voice_regions(std::span<const std::uint8_t> pcm, std::uint32_t rate) {
  std::vector<VoiceRegion> regions;
  if (pcm.empty() || !usable_rate(rate)) return regions;
  const std::int64_t total_ms = pcm_total_ms(pcm.size(), rate);
  const std::size_t frame_bytes = 2 * static_cast<std::size_t>(rate / 20);
  // Squares of samples scaled by 1/32768 are exact in double precision, and
  // so is their sum over a frame, so the integer sum scaled once at the end
  // gives the very same RMS without a division per sample.
  constexpr double kScaleSquared = 1.0 / (32768.0 * 32768.0);

  bool inside = false;
  VoiceRegion current;
  auto close = [&] {
    if (current.end_ms - current.start_ms >= kShortestRegionMs) regions.push_back(current);
  };
  std::int64_t index = 0;
  for (std::size_t at = 0; at < pcm.size(); at += frame_bytes, ++index) {
    const std::size_t len = std::min(frame_bytes, pcm.size() - at);
    const std::size_t count = len / 2;
    std::int64_t sum = 0;
    const std::uint8_t* p = pcm.data() + at;
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t s = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[2 * i] | (p[2 * i + 1] << 8)));
      sum += s * s;
    }
    const bool voiced =
        count > 0 && std::sqrt(static_cast<double>(sum) * kScaleSquared / static_cast<double>(count)) >= kVoicedRms;
    const std::int64_t start = kVadFrameMs * index;
    const std::int64_t end = std::min(start + kVadFrameMs, total_ms);
    if (voiced) {
      if (!inside) current.start_ms = start;
      current.end_ms = end;
      inside = true;
    } else if (inside && end - current.end_ms > kLongestJoinedSilenceMs) {
      inside = false;
      close();
    }
  }
  if (inside) close();
  return regions;
}

std::vector<StepAudio> assign_regions_to_steps(std::span<const std::uint8_t> pcm, std::uint32_t rate,
                                               std::span<const std::int64_t> step_offsets_ms) {
  std::vector<StepAudio> result;
  if (pcm.empty() || step_offsets_ms.empty() || !usable_rate(rate)) return result;
  const std::int64_t total_ms = pcm_total_ms(pcm.size(), rate);
  std::map<std::size_t, std::vector<VoiceRegion>> by_step;
  for (const VoiceRegion& region : detect_voice_regions(pcm, rate)) {
    std::size_t step = step_offsets_ms.size() - 1;
    for (std::size_t i = 0; i < step_offsets_ms.size(); ++i)
      if (clamp_offset(step_offsets_ms[i], total_ms) > region.start_ms) {
        step = i;
        break;
      }
    by_step[step].push_back(region);
  }
  for (const auto& [step, regions] : by_step) {
    StepAudio audio{step, {}};
    for (const VoiceRegion& r : regions) cut_pieces(pcm, rate, r.start_ms, r.end_ms, 0, audio.pieces);
    if (!audio.pieces.empty()) result.push_back(std::move(audio));
  }
  return result;
}

std::vector<StepAudio> slice_audio_by_steps(std::span<const std::uint8_t> pcm, std::uint32_t rate,
                                            std::span<const std::int64_t> step_offsets_ms) {
  std::vector<StepAudio> result;
  if (pcm.empty() || step_offsets_ms.empty() || !usable_rate(rate)) return result;
  const std::int64_t total_ms = pcm_total_ms(pcm.size(), rate);
  const std::size_t n = step_offsets_ms.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t from = i == 0 ? 0 : clamp_offset(step_offsets_ms[i - 1], total_ms);
    const std::int64_t to = i + 1 == n ? total_ms : clamp_offset(step_offsets_ms[i], total_ms);
    StepAudio audio{i, {}};
    cut_pieces(pcm, rate, from, to, kShortestFallbackPieceMs, audio.pieces);
    if (!audio.pieces.empty()) result.push_back(std::move(audio));
  }
  return result;
}

std::vector<std::uint8_t> encode_wav_pcm16(std::span<const std::uint8_t> pcm, std::uint32_t rate) {
  std::vector<std::uint8_t> out;
  out.reserve(44 + pcm.size());
  auto text = [&](const char* s) { out.insert(out.end(), s, s + 4); };
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto data_len = static_cast<std::uint32_t>(pcm.size());
  text("RIFF");
  u32(data_len + 36);
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  text("data");
  u32(data_len);
  out.insert(out.end(), pcm.begin(), pcm.end());
  return out;
}

}  // namespace sarvik::voice
