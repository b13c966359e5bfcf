// Expected values come from chain_model.py, an independent float32 model
// whose output is data/model_output.txt; they are fixed numbers here.

#include "voice/signal_chain.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>

namespace sarvik::voice {
namespace {

std::uint32_t bits(float v) { return std::bit_cast<std::uint32_t>(v); }

// A processor with the receiving end of its chunk channel.
struct Rig {
  ChunkChannel channel = make_chunk_channel();
  MicCells cells = make_mic_cells();
  MicChunkProcessor processor;

  Rig(std::uint32_t rate, std::uint16_t channels, SampleFormat format)
      : processor(channel.sender, rate, channels, format, cells) {}

  // Every sample sent so far, chunks joined, and how many chunks they were.
  std::vector<std::int16_t> output(std::size_t* chunks = nullptr) {
    std::vector<std::int16_t> out;
    auto sent = channel.receiver.drain();
    if (chunks) *chunks = sent.size();
    for (auto& chunk : sent) out.insert(out.end(), chunk.begin(), chunk.end());
    return out;
  }
};

TEST(SampleConversion, DeviceFormatsAndTheResamplersScale) {
  EXPECT_EQ(convert_u16(32768.0f), 0.0f);
  EXPECT_EQ(convert_u16(0.0f), -1.0f);
  EXPECT_EQ(bits(convert_u16(65535.0f)), 0x3F7FFE00u);
  EXPECT_EQ(convert_i16(-32768.0f), -1.0f);
  EXPECT_EQ(bits(convert_i16(32767.0f)), 0x3F7FFE00u);
  struct Case {
    float v;
    std::int16_t want;
  } cases[] = {
      {1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16383}, {-0.5f, -16384}, {convert_i16(32767.0f), 32766},
  };
  for (const auto& c : cases) EXPECT_EQ(resampler_to_i16(c.v), c.want) << c.v;
}

TEST(Downmix, AveragesFramesAndATrailingPartialFrame) {
  struct Case {
    const char* name;
    std::vector<float> got;
    std::vector<std::uint32_t> want_bits;
  };
  std::vector<float> stereo, three, mono;
  const float odd_block[] = {0.1f, 0.3f, 0.7f};
  downmix_to_mono_32(odd_block, 2, stereo, convert_f32);
  const std::int16_t i16_block[] = {100, -200, 300, 7};
  downmix_to_mono_16(i16_block, 3, three, convert_i16);
  const std::uint16_t u16_block[] = {0, 32768, 49152};
  downmix_to_mono_16(u16_block, 1, mono, convert_u16);
  const Case cases[] = {
      {"stereo with an odd trailing sample", stereo, {0x3E4CCCCD, 0x3F333333}},
      {"three channels, one left over", three, {0x3B055555, 0x39600000}},
      {"one channel stands alone", mono, {bits(-1.0f), bits(0.0f), bits(0.5f)}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> got;
    for (float v : c.got) got.push_back(bits(v));
    EXPECT_EQ(got, c.want_bits) << c.name;
  }
}

TEST(LinearResampler, SixteenKilohertzPassesThroughClamped) {
  auto r = make_linear_resampler(16000);
  EXPECT_EQ(r.ratio, 1.0);
  const float in[] = {0.25f, -0.25f, 1.5f, -1.5f, 0.0001f, -0.0001f};
  std::vector<std::int16_t> out;
  resample_linear(r, in, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{8191, -8192, 32767, -32768, 3, -3}));
  EXPECT_EQ(r.position, 0.0);
  EXPECT_TRUE(r.ring.empty());
}

TEST(LinearResampler, FortyEightKilohertzStereoTakesEveryThirdAveragedFrame) {
  const float frames[] = {0.1f, 0.2f, -0.4f, 0.9f, 0.3f, 0.3f, 0.5f, -0.1f, 0.0f, 0.0f, 0.8f, 0.6f};
  std::vector<float> mono;
  downmix_to_mono_32(frames, 2, mono, convert_f32);
  std::vector<std::uint32_t> mono_bits;
  for (float v : mono) mono_bits.push_back(bits(v));
  EXPECT_EQ(mono_bits,
            (std::vector<std::uint32_t>{0x3E19999A, 0x3E7FFFFF, 0x3E99999A, 0x3E4CCCCD, 0x00000000, 0x3F333334}));
  auto r = make_linear_resampler(48000);
  EXPECT_EQ(r.ratio, 3.0);
  std::vector<std::int16_t> out;
  resample_linear(r, mono, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{4915, 6553}));  // frames 0 and 3
  EXPECT_EQ(r.position, 0.0);
  EXPECT_TRUE(r.ring.empty());
}

TEST(LinearResampler, FortyFourKilohertzCarriesThePositionAcrossCalls) {
  auto r = make_linear_resampler(44100);
  EXPECT_EQ(r.ratio, 2.75625);
  std::vector<float> first, second;
  for (int i = 0; i < 10; ++i) first.push_back(static_cast<float>(i / 10.0) - 0.5f);
  for (int i = 0; i < 7; ++i) second.push_back(0.5f - static_cast<float>(i / 20.0));
  std::vector<std::int16_t> out;
  resample_linear(r, first, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{-16384, -7352, 1679, 10710}));
  EXPECT_EQ(r.position, 1.0250000000000004);
  EXPECT_TRUE(r.ring.empty());
  out.clear();
  resample_linear(r, second, out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{14704, 10188}));
  EXPECT_EQ(r.position, 0.5375000000000005);
  EXPECT_EQ(r.ring.size(), 1u);
  out.clear();
  resample_linear(r, {}, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.ring.size(), 1u);
}

TEST(GateWindow, SumsTheSquaresOldestFirstAcrossTheWrap) {
  // 1.0 first swallows every later 2^-24 square; summed newest first they
  // would add up to 0x3F800050.
  GateWindow w;
  w.push(1.0f);
  for (int i = 0; i < 159; ++i) w.push(0x1p-12f);
  EXPECT_EQ(bits(w.sum_of_squares()), 0x3F800000u);
  w.push(0x1p-12f);  // drops the 1.0
  EXPECT_EQ(w.size(), 160u);
  EXPECT_EQ(bits(w.sum_of_squares()), 0x37200000u);
  w.push(1.0f);  // now the newest
  EXPECT_EQ(bits(w.sum_of_squares()), 0x3F800050u);
}

TEST(MicChunkProcessor, HighPassCoefficientIsTheExactCutOffNotARoundedOne) {
  Rig rig(16000, 1, SampleFormat::f32);
  EXPECT_EQ(bits(rig.processor.hp_alpha), 0x3F747AACu);
  EXPECT_EQ(bits(rig.processor.gate_threshold), bits(0.003f));
}

TEST(MicChunkProcessor, GainAndLevelFollowTheChunksLoudness) {
  // Two quiet chunks: the level stays 0, the gain closes 2 % of its gap to 16.
  Rig f32(16000, 1, SampleFormat::f32);
  Rig u16(16000, 1, SampleFormat::u16);
  const std::vector<float> zeros(160, 0.0f);
  const std::vector<std::uint16_t> mid(160, 32768);
  for (std::uint32_t want : {0x3FA66666u, 0x3FCC0831u}) {
    mic_data_callback_f32(f32.processor, zeros);
    mic_data_callback_u16(u16.processor, mid);
    for (Rig* rig : {&f32, &u16}) {
      EXPECT_EQ(bits(rig->processor.gain), want);
      EXPECT_EQ(bits(rig->cells.gain->load()), want);
      EXPECT_EQ(rig->processor.level, 0.0f);
    }
  }
  EXPECT_EQ(f32.cells.samples->load(), 320u);
  std::size_t chunks = 0;
  EXPECT_EQ(f32.output(&chunks), std::vector<std::int16_t>(320, 0));
  EXPECT_EQ(chunks, 2u);

  // A chunk of rms 0.3f after silence moves the level 15 % of the way up.
  Rig i16(16000, 1, SampleFormat::i16);
  std::vector<std::int16_t> loud(64, -9831);
  loud.insert(loud.end(), 96, -9830);
  mic_data_callback_i16(i16.processor, std::vector<std::int16_t>(160, 0));
  mic_data_callback_i16(i16.processor, loud);
  EXPECT_EQ(bits(i16.processor.level), 0x3D3851ECu);
  EXPECT_EQ(bits(i16.processor.gain), 0x3FA67C3Eu);
}

TEST(MicChunkProcessor, BlockTooShortForASampleSendsNothingAndWaitsInTheRing) {
  Rig rig(48000, 1, SampleFormat::f32);
  const float one[] = {0.5f};
  mic_data_callback_f32(rig.processor, one);
  EXPECT_TRUE(rig.output().empty());
  EXPECT_EQ(rig.processor.gain, 1.0f);
  EXPECT_EQ(rig.cells.gain->load(), 1.0f);
  EXPECT_EQ(rig.cells.samples->load(), 0u);
  EXPECT_EQ(rig.processor.resampler.ring.size(), 1u);
}

TEST(MicChunkProcessor, HighPassAndGateOutputs) {
  // 16 kHz I16 mono blocks of 160; `at` pins samples of the joined output,
  // `zero` and `non_zero` whole ranges [from, to).
  struct Range {
    std::size_t from, to;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::int16_t>> blocks;
    std::vector<std::pair<std::size_t, std::int16_t>> at;
    std::optional<Range> zero = std::nullopt, non_zero = std::nullopt;
  };
  std::vector<std::int16_t> alternating;
  for (int i = 0; i < 160; ++i) alternating.push_back(i % 2 == 0 ? 3 : -3);
  std::vector<std::int16_t> step(80, 32767);
  step.insert(step.end(), 80, -32768);
  const Case cases[] = {
      {"the first 159 samples are never gated, the 160th is",
       {alternating},
       {{0, 1}, {1, -2}, {2, 1}, {3, -2}, {157, -2}, {158, 2}, {159, 0}},
       std::nullopt,
       Range{0, 159}},
      {"a constant input decays to exact zeros",
       std::vector<std::vector<std::int16_t>>(4, std::vector<std::int16_t>(160, 8192)),
       {{0, 7915}, {1, 7559}, {2, 7219}, {10, 4994}, {50, 791}, {159, 5}, {160, 3}, {319, 0}},
       Range{320, 640},
       std::nullopt},
      {"full scale after the gate is 32767 for both signs", {step}, {{79, 823}, {80, -32767}, {82, -32767}}},
  };
  for (const auto& c : cases) {
    Rig rig(16000, 1, SampleFormat::i16);
    for (const auto& block : c.blocks) mic_data_callback_i16(rig.processor, block);
    const auto out = rig.output();
    ASSERT_EQ(out.size(), 160 * c.blocks.size()) << c.name;
    for (auto [index, want] : c.at) EXPECT_EQ(out[index], want) << c.name << " at " << index;
    if (c.zero) {
      for (std::size_t i = c.zero->from; i < c.zero->to; ++i) ASSERT_EQ(out[i], 0) << c.name << " at " << i;
    }
    if (c.non_zero) {
      for (std::size_t i = c.non_zero->from; i < c.non_zero->to; ++i) ASSERT_NE(out[i], 0) << c.name << " at " << i;
    }
  }
}

// The whole state of a processor that a block can change.
struct Snapshot {
  std::vector<float> ring;
  double position;
  float gain, level, prev_in, prev_out, window_sum;
  std::size_t window_size;
  std::uint64_t samples;
  float gain_cell;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Rig& rig) {
  const auto& p = rig.processor;
  return {p.resampler.ring,
          p.resampler.position,
          p.gain,
          p.level,
          p.prev_hp_input,
          p.prev_hp_output,
          p.gate_window.sum_of_squares(),
          p.gate_window.size(),
          rig.cells.samples->load(),
          rig.cells.gain->load()};
}

TEST(MicChunkProcessor, PausedBlockChangesNothingAndTheChainResumesWhereItStopped) {
  std::vector<float> block_a, loud, block_b;
  for (int i = 0; i < 441 * 2; ++i) {
    block_a.push_back(0.01f * static_cast<float>(i % 7) - 0.03f);
    loud.push_back(i % 2 ? 0.9f : -0.9f);
    block_b.push_back(0.02f * static_cast<float>(i % 5) - 0.04f);
  }
  Rig paused(44100, 2, SampleFormat::f32), plain(44100, 2, SampleFormat::f32);
  mic_data_callback_f32(paused.processor, block_a);
  mic_data_callback_f32(plain.processor, block_a);
  ASSERT_NE(paused.processor.resampler.position, 0.0);
  const auto before = snapshot(paused);
  const auto first = paused.output();

  paused.cells.paused->store(true);
  mic_data_callback_f32(paused.processor, loud);
  EXPECT_TRUE(paused.output().empty());
  EXPECT_TRUE(snapshot(paused) == before);

  paused.cells.paused->store(false);
  mic_data_callback_f32(paused.processor, block_b);
  mic_data_callback_f32(plain.processor, block_b);
  EXPECT_EQ(first.size() + paused.output().size(), plain.output().size());
  EXPECT_TRUE(snapshot(paused) == snapshot(plain));
}

TEST(MicChunkProcessor, ChunksAreDroppedOnceTheCaptureThreadIsGoneButTheCellsMoveOn) {
  auto channel = make_chunk_channel();
  auto cells = make_mic_cells();
  MicChunkProcessor processor(channel.sender, 16000, 1, SampleFormat::f32, cells);
  { auto gone = std::move(channel.receiver); }
  mic_data_callback_f32(processor, std::vector<float>(160, 0.0f));
  EXPECT_EQ(cells.samples->load(), 160u);
  EXPECT_EQ(bits(cells.gain->load()), 0x3FA66666u);
}

// ---- the reference runs ----------------------------------------------------

// The model's reference signal: triangle-tone bursts (one of them clipping),
// silent stretches and low integer noise, built with the same float steps.
std::vector<float> reference_signal(std::uint32_t rate) {
  struct Segment {
    std::uint32_t from_ms, to_ms;
    float amp;
    std::uint32_t freq;
  };
  const Segment segments[] = {{100, 500, 0.3f, 400}, {800, 1200, 0.02f, 600}, {1400, 1900, 1.25f, 240}};
  std::uint32_t x = 0x12345678;
  const auto noise = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return static_cast<float>(static_cast<std::int32_t>(x >> 16) - 32768) / 32768.0f * 0.001f;
  };
  std::vector<float> out;
  const std::uint32_t frames = rate * 2;
  for (std::uint32_t f = 0; f < frames; ++f) {
    float tone = 0.0f;
    for (const auto& s : segments) {
      const std::uint32_t from = s.from_ms * rate / 1000, to = s.to_ms * rate / 1000, period = rate / s.freq;
      if (f < from || f >= to) continue;
      const auto p = static_cast<std::int32_t>(f % period), n = static_cast<std::int32_t>(period);
      const std::int32_t tri = p < n / 2 ? 4 * p - n : 3 * n - 4 * p;
      tone = s.amp * (static_cast<float>(tri) / static_cast<float>(n));
    }
    const float left_noise = noise();
    const float right_noise = noise();
    out.push_back(tone + left_noise);
    out.push_back(tone * 0.5f + right_noise);
  }
  return out;
}

std::vector<std::int16_t> read_reference(const std::string& name) {
  std::ifstream in(std::string(SARVIK_VOICE_TEST_DATA) + "/" + name, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                            (static_cast<std::uint8_t>(bytes[i + 1]) << 8)));
  return out;
}

TEST(MicChunkProcessor, TwoSecondsOfStereoMatchTheModelSampleForSample) {
  struct Case {
    std::uint32_t rate;
    std::size_t block_frames;
    const char* file;
    std::uint32_t gain_bits, level_bits;
  } cases[] = {
      {48000, 480, "chain_48000_stereo.i16", 0x3F880735, 0x3EFD1B40},
      {44100, 441, "chain_44100_stereo.i16", 0x3F880BC5, 0x3EFCC43C},
  };
  for (const auto& c : cases) {
    const auto want = read_reference(c.file);
    ASSERT_EQ(want.size(), 32000u) << c.file;
    const auto signal = reference_signal(c.rate);
    Rig rig(c.rate, 2, SampleFormat::f32);
    const std::span<const float> all(signal);
    for (std::size_t at = 0; at < all.size(); at += c.block_frames * 2)
      mic_data_callback_f32(rig.processor, all.subspan(at, std::min(c.block_frames * 2, all.size() - at)));
    const auto got = rig.output();
    ASSERT_EQ(got.size(), want.size()) << c.rate;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << c.rate << " Hz, sample " << i;
    EXPECT_EQ(rig.cells.samples->load(), 32000u);
    EXPECT_EQ(bits(rig.cells.gain->load()), c.gain_bits) << c.rate;
    EXPECT_EQ(bits(rig.processor.level), c.level_bits) << c.rate;
  }
}

}  // namespace
}  // namespace sarvik::voice
