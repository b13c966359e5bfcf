#include "voice/signal_chain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "core/logs.h"

namespace sarvik::voice {

float convert_f32(float s) { return s; }
float convert_i16(float s) { return s / 32768.0f; }
float convert_u16(float s) { return (s - 32768.0f) / 32768.0f; }

SampleConversion conversion_for(SampleFormat format) {
  switch (format) {
    case SampleFormat::i16: return convert_i16;
    case SampleFormat::u16: return convert_u16;
    case SampleFormat::f32: break;
  }
  return convert_f32;
}

std::int16_t resampler_to_i16(float v) {
  const float scaled = v < 0.0f ? v * 32768.0f : v * 32767.0f;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

LinearResampler make_linear_resampler(std::uint32_t stream_rate) {
  LinearResampler r;
  r.ratio = static_cast<double>(stream_rate) / static_cast<double>(kTargetSampleRate);
  return r;
}

void resample_linear(LinearResampler& r, std::span<const float> mono, std::vector<std::int16_t>& out) {
  if (mono.empty()) return;
  r.ring.insert(r.ring.end(), mono.begin(), mono.end());
  const std::size_t n = r.ring.size();
  if (std::abs(r.ratio - 1.0) < kPassThroughTolerance) {
    for (float v : r.ring) out.push_back(resampler_to_i16(std::clamp(v, -1.0f, 1.0f)));
    r.ring.clear();
    r.position = 0.0;
    return;
  }
  while (r.position + 1.0 < static_cast<double>(n)) {
    const auto i = static_cast<std::size_t>(r.position);  // floor: the position is never negative
    const float frac = static_cast<float>(r.position - static_cast<double>(i));
    const float a = r.ring[i];
    const float v = a + (r.ring[i + 1] - a) * frac;
    out.push_back(resampler_to_i16(std::clamp(v, -1.0f, 1.0f)));
    r.position += r.ratio;
  }
  const std::size_t k = std::min(n, static_cast<std::size_t>(r.position));
  if (k > 0) {
    r.ring.erase(r.ring.begin(), r.ring.begin() + static_cast<std::ptrdiff_t>(k));
    r.position -= static_cast<double>(k);
  }
}

namespace {

template <class S>
void downmix(std::span<const S> block, std::uint16_t channels, std::vector<float>& scratch, SampleConversion convert) {
  if (channels < 2) {
    for (S s : block) scratch.push_back(convert(static_cast<float>(s)));
    return;
  }
  for (std::size_t start = 0; start < block.size(); start += channels) {
    const std::size_t count = std::min<std::size_t>(channels, block.size() - start);
    float sum = -0.0f;
    for (std::size_t c = 0; c < count; ++c) sum += convert(static_cast<float>(block[start + c]));
    scratch.push_back(sum / static_cast<float>(count));
  }
}

// The chain after the downmix, shared by the three formats.
void process_mono(MicChunkProcessor& p) {
  std::vector<std::int16_t> chunk;
  chunk.reserve(p.mono_scratch.size() + 8);
  resample_linear(p.resampler, p.mono_scratch, chunk);
  if (chunk.empty()) return;
  const std::size_t n = chunk.size();

  double sum = 0.0;
  for (std::int16_t s : chunk) {
    const double v = static_cast<double>(s) / 32768.0;
    sum += v * v;
  }
  const auto rms = static_cast<float>(std::sqrt(sum / static_cast<double>(n)));

  if (rms > kLoudnessFloor) {
    const float k = rms > p.level ? kAttack : kRelease;
    p.level = p.level + (rms - p.level) * k;
  }
  const float target =
      p.level > kLoudnessFloor ? std::min(kMaxGain, std::max(kMinGain, kTargetLevel / p.level)) : kMaxGain;
  p.gain = p.gain + (target - p.gain) * kGainSmoothing;

  for (std::int16_t& s : chunk) {
    const float amplified = std::clamp(static_cast<float>(s) * p.gain, -kGainClamp, kGainClamp);
    s = static_cast<std::int16_t>(amplified);
  }

  for (std::int16_t& s : chunk) {
    const float x = static_cast<float>(s) / 32768.0f;
    const float y = p.hp_alpha * ((p.prev_hp_output + x) - p.prev_hp_input);
    p.prev_hp_input = x;
    p.prev_hp_output = y;
    p.gate_window.push(y);
    float out = y;
    if (p.gate_window.size() == p.gate_window_len) {
      const float window_level = std::sqrt(p.gate_window.sum_of_squares() / static_cast<float>(p.gate_window_len));
      if (window_level < p.gate_threshold) out = 0.0f;
    }
    s = static_cast<std::int16_t>(std::clamp(out, -1.0f, 1.0f) * kOutputScale);
  }

  p.gain_cell->store(p.gain, std::memory_order_relaxed);
  p.sample_counter->fetch_add(n, std::memory_order_relaxed);
  // A capture thread that has ended drops the chunk; the chain goes on.
  (void)p.chunk_sender.send(std::move(chunk));
}

template <class S, class Downmix>
void run_callback(MicChunkProcessor& p, std::span<const S> block, Downmix downmix_block) {
  // Paused: the block is discarded and the chain resumes exactly where it stopped.
  if (p.paused->load(std::memory_order_relaxed)) return;
  p.mono_scratch.clear();
  downmix_block(block, p.channels, p.mono_scratch, p.conversion);
  process_mono(p);
}

}  // namespace

void downmix_to_mono_32(std::span<const float> block, std::uint16_t channels, std::vector<float>& scratch,
                        SampleConversion convert) {
  downmix(block, channels, scratch, convert);
}

void downmix_to_mono_16(std::span<const std::int16_t> block, std::uint16_t channels, std::vector<float>& scratch,
                        SampleConversion convert) {
  downmix(block, channels, scratch, convert);
}

void downmix_to_mono_16(std::span<const std::uint16_t> block, std::uint16_t channels, std::vector<float>& scratch,
                        SampleConversion convert) {
  downmix(block, channels, scratch, convert);
}

void GateWindow::push(float y) {
  if (size_ < kGateWindowLen) {
    values_[(oldest_ + size_) % kGateWindowLen] = y;
    ++size_;
  } else {
    values_[oldest_] = y;
    oldest_ = (oldest_ + 1) % kGateWindowLen;
  }
}

float GateWindow::sum_of_squares() const {
  // Two runs instead of a modulo per value: oldest_ .. end, then 0 .. oldest_.
  float sum = 0.0f;
  const std::size_t first_run = std::min(size_, kGateWindowLen - oldest_);
  for (std::size_t i = oldest_; i < oldest_ + first_run; ++i) sum += values_[i] * values_[i];
  for (std::size_t i = 0; i < size_ - first_run; ++i) sum += values_[i] * values_[i];
  return sum;
}

MicCells make_mic_cells() {
  return {std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<float>>(1.0f),
          std::make_shared<std::atomic<std::uint64_t>>(0)};
}

MicChunkProcessor::MicChunkProcessor(ChunkSender sender, std::uint32_t stream_rate, std::uint16_t stream_channels,
                                     SampleFormat format, MicCells cells)
    : chunk_sender(std::move(sender)),
      resampler(make_linear_resampler(stream_rate)),
      paused(std::move(cells.paused)),
      conversion(conversion_for(format)),
      gain_cell(std::move(cells.gain)),
      sample_counter(std::move(cells.samples)),
      channels(stream_channels),
      hp_alpha(std::bit_cast<float>(kHighPassAlphaBits)) {}

void mic_data_callback_f32(MicChunkProcessor& processor, std::span<const float> block) {
  run_callback(processor, block, [](auto&&... args) { downmix_to_mono_32(args...); });
}

void mic_data_callback_i16(MicChunkProcessor& processor, std::span<const std::int16_t> block) {
  run_callback(processor, block, [](auto&&... args) { downmix_to_mono_16(args...); });
}

void mic_data_callback_u16(MicChunkProcessor& processor, std::span<const std::uint16_t> block) {
  run_callback(processor, block, [](auto&&... args) { downmix_to_mono_16(args...); });
}

void mic_stream_error_callback(std::string_view error_text) {
  std::string line = "[VOICE] ";
  line.append(kAudioLibraryName).append(" 采集流错误: ").append(error_text);
  debug_log(line);
}

}  // namespace sarvik::voice
