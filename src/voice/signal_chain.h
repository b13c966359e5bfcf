#pragma once
// The chain every block from the microphone's input stream passes through:
// channels averaged to mono, linear resampling to 16,000 Hz signed 16-bit,
// an automatic gain for quiet speech, a 120 Hz first-order high-pass against
// DC and rumble, and a noise gate between words. One MicChunkProcessor per
// stream, owned by it and run on the audio library's stream thread; its
// chunks go to the capture thread through a ChunkSender.
//
// The arithmetic is fixed to the bit (32-bit floats where it says float,
// 64-bit where it says double, in the order written), so a capture processed
// here gives the same samples on every machine. The sources build without
// contraction of multiply-adds and never with fast-math.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "voice/chunk_channel.h"

namespace sarvik::voice {

inline constexpr std::uint32_t kTargetSampleRate = 16000;
inline constexpr std::size_t kGateWindowLen = 160;  // 10 ms at 16 kHz
inline constexpr float kGateThreshold = 0.003f;
inline constexpr float kLoudnessFloor = 0.0001f;
inline constexpr float kAttack = 0.15f;
inline constexpr float kRelease = 0.01f;
inline constexpr float kTargetLevel = 0.06f;
inline constexpr float kMinGain = 1.0f;
inline constexpr float kMaxGain = 16.0f;
inline constexpr float kGainSmoothing = 0.02f;
inline constexpr float kGainClamp = 32767.0f;
inline constexpr float kOutputScale = 32767.0f;
inline constexpr double kPassThroughTolerance = 1e-9;
// RC / (RC + dt) for RC = 1 / (2 pi 120 Hz), dt = 1 / 16,000 s, as the float
// with bits 3F747AAC (0.95499683; 0.955 would be 3F747AE1).
inline constexpr std::uint32_t kHighPassAlphaBits = 0x3F747AACu;

// The name of the audio input library, for the stream-error line.
inline constexpr std::string_view kAudioLibraryName = "PulseAudio";

enum class SampleFormat { f32, i16, u16 };

// One device sample, widened to float without loss, to about [-1, 1].
using SampleConversion = float (*)(float);
float convert_f32(float s);  // unchanged
float convert_i16(float s);  // s / 32768
float convert_u16(float s);  // (s - 32768) / 32768
SampleConversion conversion_for(SampleFormat format);

// Float to signed 16-bit as the resampler writes it: -1.0 gives -32768 and
// 1.0 gives 32767 (v x 32768 below zero, v x 32767 otherwise, truncated).
std::int16_t resampler_to_i16(float v);

// Linear interpolation from the stream's rate to 16,000 Hz; the ring keeps
// the samples not yet consumed and the position carries over between calls.
struct LinearResampler {
  std::vector<float> ring;  // first in, first out
  double ratio = 1.0;       // stream rate / 16,000
  double position = 0.0;    // fractional read position into the ring
};

LinearResampler make_linear_resampler(std::uint32_t stream_rate);

// Appends the 16 kHz samples that `mono` completes to `out`.
void resample_linear(LinearResampler& resampler, std::span<const float> mono, std::vector<std::int16_t>& out);

// Interleaved samples to one float per frame, appended to `scratch`. With
// fewer than two channels every sample stands alone; a trailing incomplete
// frame is averaged over the samples it has.
void downmix_to_mono_32(std::span<const float> block, std::uint16_t channels, std::vector<float>& scratch,
                        SampleConversion convert);
void downmix_to_mono_16(std::span<const std::int16_t> block, std::uint16_t channels, std::vector<float>& scratch,
                        SampleConversion convert);
void downmix_to_mono_16(std::span<const std::uint16_t> block, std::uint16_t channels, std::vector<float>& scratch,
                        SampleConversion convert);

// The most recent high-pass outputs, oldest first, at most 160.
class GateWindow {
 public:
  void push(float y);
  std::size_t size() const { return size_; }
  // The squares summed in float from the oldest to the newest.
  float sum_of_squares() const;

 private:
  std::array<float, kGateWindowLen> values_{};
  std::size_t oldest_ = 0;
  std::size_t size_ = 0;
};

// The cells the chain shares with the capture thread and the commands.
struct MicCells {
  std::shared_ptr<std::atomic<bool>> paused;            // set by the capture thread
  std::shared_ptr<std::atomic<float>> gain;             // written after every chunk
  std::shared_ptr<std::atomic<std::uint64_t>> samples;  // 16 kHz samples delivered
};

MicCells make_mic_cells();

struct MicChunkProcessor {
  MicChunkProcessor(ChunkSender sender, std::uint32_t stream_rate, std::uint16_t stream_channels, SampleFormat format,
                    MicCells cells);

  ChunkSender chunk_sender;
  std::vector<float> mono_scratch;
  LinearResampler resampler;
  GateWindow gate_window;
  std::size_t gate_window_len = kGateWindowLen;
  float gate_threshold = kGateThreshold;
  std::shared_ptr<std::atomic<bool>> paused;
  SampleConversion conversion;
  std::shared_ptr<std::atomic<float>> gain_cell;
  std::shared_ptr<std::atomic<std::uint64_t>> sample_counter;
  std::uint16_t channels;
  float gain = 1.0f;
  float level = 0.0f;
  float prev_hp_input = 0.0f;
  float prev_hp_output = 0.0f;
  float hp_alpha;
};

// The data callbacks, one per sample format the stream may be opened with.
void mic_data_callback_f32(MicChunkProcessor& processor, std::span<const float> block);
void mic_data_callback_i16(MicChunkProcessor& processor, std::span<const std::int16_t> block);
void mic_data_callback_u16(MicChunkProcessor& processor, std::span<const std::uint16_t> block);

// "[VOICE] PulseAudio 采集流错误: {}" to the debug log; nothing else.
void mic_stream_error_callback(std::string_view error_text);

}  // namespace sarvik::voice
