// Speech segmentation of one hour of 16 kHz speech-like narration with 200
// steps: detection, assignment and the cutting of every piece (budget: 3x),
// against one plain pass that sums the squared samples of the same buffer,
// the least any detection has to do. Both are timed in each iteration; the
// "ratio" counter is segmentation time over the plain pass, "detect_ratio"
// the same for detection alone. The pieces are views into the buffer, so
// cutting them moves no audio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "voice/segmentation.h"

namespace sarvik::voice {
namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::size_t kSteps = 200;

// Phrases of 1.5 to 4 s at speaking loudness with pauses of 0.2 to 1.5 s, over
// a faint noise floor below the voiced threshold.
std::vector<std::uint8_t> hour_of_speech() {
  std::vector<std::uint8_t> pcm;
  pcm.reserve(static_cast<std::size_t>(kHourMs) * 32);
  std::uint32_t x = 7;
  auto next = [&] { return x = x * 1664525u + 1013904223u; };
  std::int64_t sample = 0;
  const std::int64_t total = kHourMs * 16;
  while (sample < total) {
    const std::int64_t talk = 16 * (1500 + next() % 2500), pause = 16 * (200 + next() % 1300);
    for (std::int64_t i = 0; i < talk + pause && sample < total; ++i, ++sample) {
      const double noise = static_cast<double>(next() >> 16) / 65536.0 * 40.0 - 20.0;
      const double voice = i < talk ? 3000.0 * std::sin(0.07 * static_cast<double>(i)) *
                                          std::abs(std::sin(0.0004 * static_cast<double>(i)))
                                    : 0.0;
      const auto s = static_cast<std::int16_t>(voice + noise);
      pcm.push_back(static_cast<std::uint8_t>(s & 0xff));
      pcm.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(s) >> 8) & 0xff));
    }
  }
  return pcm;
}

std::int64_t plain_sum_of_squares(const std::vector<std::uint8_t>& pcm) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const std::int32_t s = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i] | (pcm[i + 1] << 8)));
    sum += s * s;
  }
  return sum;
}

void BM_SegmentHourAgainstPlainPass(benchmark::State& state) {
  static const std::vector<std::uint8_t> pcm = hour_of_speech();
  std::vector<std::int64_t> offsets;
  for (std::size_t i = 0; i < kSteps; ++i) offsets.push_back(static_cast<std::int64_t>(i + 1) * kHourMs / kSteps);
  double plain_s = 0, segment_s = 0, detect_s = 0;
  std::size_t pieces = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plain_sum_of_squares(pcm));
    const auto t1 = std::chrono::steady_clock::now();
    auto audio = assign_regions_to_steps(pcm, kRate, offsets);
    benchmark::DoNotOptimize(audio.data());
    const auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(detect_voice_regions(pcm, kRate).size());
    detect_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
    pieces = 0;
    for (const auto& a : audio) pieces += a.pieces.size();
    plain_s += std::chrono::duration<double>(t1 - t0).count();
    segment_s += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  state.counters["plain_ms"] = 1000 * plain_s / static_cast<double>(state.iterations());
  state.counters["segment_ms"] = 1000 * segment_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = segment_s / plain_s;
  // Detection alone, without the assignment's copies.
  state.counters["detect_ratio"] = detect_s / plain_s;
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(BM_SegmentHourAgainstPlainPass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace sarvik::voice

BENCHMARK_MAIN();
