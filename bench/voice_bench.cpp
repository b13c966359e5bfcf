// The voice hot paths. The chain: one second of 48 kHz stereo F32 in 10 ms
// blocks through a processor (budget: 1 % of real time), against a plain
// pass over the same blocks that only averages the channels (the floor any
// chain pays). The buffer: 10 ms chunks of 16 kHz audio appended, lock and
// lookup included, until the cap, against a bare vector append of the same
// bytes. A first fill pays the page faults of touching 96 MiB for the first
// time, as the bare append does (budget: 2x the bare append; the ratio moves
// from 1.2x to 1.6x with the machine's load); a second fill into memory
// already touched leaves the path's own cost (budget: 1 us per chunk). The
// whole capture: ten seconds of 48 kHz stereo from the simulated microphone,
// unpaced, through reader, chain, capture thread and buffer, in CPU time of
// the process (budget: 2 % of one core per second of audio), against the
// chain alone on the same blocks.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <thread>

#include "platform/sim/sim_platform.h"
#include "voice/mic_capture.h"

#include "voice/signal_chain.h"
#include "voice/voice_buffers.h"

namespace sarvik::voice {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBlockFrames = 480;  // 10 ms

// Speech-like: a tone whose loudness swells, with quiet gaps and some noise.
std::vector<float> one_second_stereo() {
  std::vector<float> out;
  std::uint32_t x = 1;
  for (std::uint32_t f = 0; f < kRate; ++f) {
    x = x * 1664525u + 1013904223u;
    const float noise = static_cast<float>(x >> 8) / 16777216.0f * 0.002f - 0.001f;
    const double t = double(f) / kRate;
    const float envelope = (f / 4800) % 3 == 2 ? 0.0f : float(0.3 * std::abs(std::sin(3.0 * t)));
    const float tone = envelope * float(std::sin(2.0 * 3.14159265358979 * 220.0 * t));
    out.push_back(tone + noise);
    out.push_back(0.8f * tone + noise);
  }
  return out;
}

template <class Pass>
double seconds_per_run(benchmark::State& state, Pass pass) {
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  return total / double(state.iterations());
}

void BM_ChainOneSecond(benchmark::State& state) {
  const auto signal = one_second_stereo();
  const std::span<const float> all(signal);
  auto channel = make_chunk_channel();
  MicChunkProcessor processor(channel.sender, kRate, 2, SampleFormat::f32, make_mic_cells());
  const double chain = seconds_per_run(state, [&] {
    for (std::size_t at = 0; at < all.size(); at += kBlockFrames * 2)
      mic_data_callback_f32(processor, all.subspan(at, kBlockFrames * 2));
    benchmark::DoNotOptimize(channel.receiver.drain());
  });

  // The reference, timed in the same run: the downmix alone.
  std::vector<float> scratch;
  double downmix = 0;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < all.size(); at += kBlockFrames * 2) {
      scratch.clear();
      downmix_to_mono_32(all.subspan(at, kBlockFrames * 2), 2, scratch, convert_f32);
      benchmark::DoNotOptimize(scratch.data());
    }
    downmix += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  downmix /= 20;
  state.counters["percent_of_real_time"] = 100.0 * chain;  // one second of audio per run
  state.counters["x_downmix_alone"] = chain / downmix;
}
BENCHMARK(BM_ChainOneSecond)->Unit(benchmark::kMillisecond);

void BM_AppendTenMillisecondChunksToTheCap(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk(320, 7);  // 10 ms at 16 kHz
  const std::size_t chunks = kVoiceBufferCapBytes / chunk.size();
  double appended = 0, warm = 0, bare = 0;
  for (auto _ : state) {
    VoiceBuffers buffers;
    {
      auto map = buffers.lock();
      (**map)["a-recording-id"] = VoiceBuffer{};
      for (int i = 0; i < 50; ++i) (**map)["other-" + std::to_string(i)] = VoiceBuffer{};
    }
    const auto fill = [&] {
      const auto start = std::chrono::steady_clock::now();
      for (std::size_t i = 0; i < chunks; ++i) {
        auto map = buffers.lock();
        if (!map) continue;
        auto found = (*map)->find("a-recording-id");
        if (found != (*map)->end()) append_voice_pcm(found->second, chunk, "a-recording-id");
      }
      return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    };
    appended += fill();
    // Again into the memory the first fill touched: the path itself, without
    // the page faults and copies of growing to 96 MiB.
    {
      auto map = buffers.lock();
      auto& buffer = (**map)["a-recording-id"];
      buffer.pcm.clear();
      buffer.progress_mark = 0;
    }
    warm += fill();

    std::vector<std::uint8_t> plain;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < chunks; ++i) plain.insert(plain.end(), chunk.begin(), chunk.end());
    bare += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(plain.data());
  }
  const double runs = double(state.iterations());
  state.counters["us_per_chunk"] = appended / runs / double(chunks);
  state.counters["us_per_chunk_warm"] = warm / runs / double(chunks);
  state.counters["x_bare_vector_append"] = appended / bare;
  state.counters["chunks"] = double(chunks);
  const bool cold_met = appended / bare <= 2.0;
  const bool warm_met = warm / runs / double(chunks) <= 1.0;
  state.SetLabel(std::string("first fill <= 2x bare append: ") + (cold_met ? "met" : "missed") +
                 "; warm <= 1 us a chunk: " + (warm_met ? "met" : "missed"));
}
BENCHMARK(BM_AppendTenMillisecondChunksToTheCap)->Iterations(3)->Unit(benchmark::kMillisecond);

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_CaptureWholePathTenSeconds(benchmark::State& state) {
  constexpr int kSeconds = 10;
  const auto second = one_second_stereo();
  auto wav = std::make_shared<platform::WavAudio>();
  wav->sample_rate = kRate;
  wav->channels = 2;
  for (int i = 0; i < kSeconds; ++i) wav->samples.insert(wav->samples.end(), second.begin(), second.end());

  platform::SimPlatform sim;
  platform::SimAudioDevice device;
  device.ranges = {{2, kRate, kRate, platform::AudioSampleFormat::f32}};
  device.default_config = {2, kRate, platform::AudioSampleFormat::f32};
  device.source.wav = wav;
  device.source.paced = false;
  device.source.frame_limit = std::uint64_t(kSeconds) * kRate;
  sim.audio().set_device(device);

  double whole = 0;
  for (auto _ : state) {
    MicCaptureState mic(sim.platform().audio, sim.platform().clock);
    VoiceBuffers buffers;
    const double start = process_cpu_seconds();
    if (!voice_mic_start(mic, buffers, "bench")) {
      state.SkipWithError("the capture did not start");
      return;
    }
    while (voice_mic_samples(mic).value() + 2 < std::uint64_t(kSeconds) * kTargetSampleRate)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    benchmark::DoNotOptimize(voice_mic_stop(mic));
    whole += process_cpu_seconds() - start;
  }
  whole /= double(state.iterations());

  // The reference, timed in the same run: the chain alone over the same blocks.
  auto channel = make_chunk_channel();
  MicChunkProcessor processor(channel.sender, kRate, 2, SampleFormat::f32, make_mic_cells());
  const std::span<const float> all(wav->samples);
  const double chain_start = process_cpu_seconds();
  for (std::size_t at = 0; at < all.size(); at += kBlockFrames * 2)
    mic_data_callback_f32(processor, all.subspan(at, kBlockFrames * 2));
  benchmark::DoNotOptimize(channel.receiver.drain());
  const double chain = process_cpu_seconds() - chain_start;

  state.counters["percent_of_one_core"] = 100.0 * whole / kSeconds;
  state.counters["x_chain_alone"] = whole / chain;
}
BENCHMARK(BM_CaptureWholePathTenSeconds)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sarvik::voice

BENCHMARK_MAIN();
