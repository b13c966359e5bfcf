#include "platform/sim/sim_audio.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace sarvik::platform {
namespace {

using namespace std::chrono_literals;

void put16(std::string& out, std::uint16_t v) { out.append({char(v & 0xFF), char(v >> 8)}); }
void put32(std::string& out, std::uint32_t v) {
  put16(out, std::uint16_t(v & 0xFFFF));
  put16(out, std::uint16_t(v >> 16));
}

// A RIFF file of the given fmt chunk body and data bytes, with an odd-sized
// chunk before the data (its pad byte must be skipped).
std::string wav_bytes(const std::string& fmt, const std::string& data) {
  std::string body = "WAVE";
  body += "fmt ";
  put32(body, std::uint32_t(fmt.size()));
  body += fmt;
  body += "LIST";
  put32(body, 3);
  body += std::string("abc") + '\0';
  body += "data";
  put32(body, std::uint32_t(data.size()));
  body += data;
  std::string out = "RIFF";
  put32(out, std::uint32_t(body.size()));
  return out + body;
}

std::string fmt_chunk(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      bool extensible = false) {
  std::string f;
  put16(f, extensible ? 0xFFFE : format);
  put16(f, channels);
  put32(f, rate);
  put32(f, rate * channels * bits / 8);
  put16(f, std::uint16_t(channels * bits / 8));
  put16(f, bits);
  if (extensible) {
    put16(f, 22);
    put16(f, bits);
    put32(f, 0);
    put16(f, format);  // the sub-format GUID starts with the format code
    f += std::string(14, '\0');
  }
  return f;
}

std::string floats(std::initializer_list<float> values) {
  std::string out;
  for (float v : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put32(out, bits);
  }
  return out;
}

std::string shorts(std::initializer_list<std::int16_t> values) {
  std::string out;
  for (auto v : values) put16(out, std::uint16_t(v));
  return out;
}

TEST(SimAudioTest, WavFilesOfSixteenBitsOrFloats) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // "" for a file that reads
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples = {};
  };
  const std::vector<Case> cases = {
      {"16-bit stereo",
       wav_bytes(fmt_chunk(1, 2, 22050, 16), shorts({-32768, 16384, 0, 32767})),
       "",
       22050,
       2,
       {-1.0f, 0.5f, 0.0f, 32767.0f / 32768.0f}},
      {"float mono, extensible",
       wav_bytes(fmt_chunk(3, 1, 44100, 32, true), floats({0.25f, -0.75f})),
       "",
       44100,
       1,
       {0.25f, -0.75f}},
      {"8-bit", wav_bytes(fmt_chunk(1, 1, 8000, 8), "ab"), "not a 16-bit or float WAV file"},
      {"not RIFF", "hello world, not audio", "not a 16-bit or float WAV file"},
  };
  sarvik::testing::TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "in.wav";
    std::ofstream(path, std::ios::binary) << c.bytes;
    auto wav = read_wav(path);
    if (!c.error.empty()) {
      ASSERT_FALSE(wav) << c.name;
      EXPECT_EQ(wav.error().rfind(c.error, 0), 0u) << c.name << ": " << wav.error();
      continue;
    }
    ASSERT_TRUE(wav) << c.name << ": " << wav.error();
    EXPECT_EQ(wav->sample_rate, c.rate) << c.name;
    EXPECT_EQ(wav->channels, c.channels) << c.name;
    EXPECT_EQ(wav->samples, c.samples) << c.name;
  }
  EXPECT_FALSE(read_wav(dir / "missing.wav"));
}

TEST(SimAudioTest, AWavDevicePlaysTheFileThenSilenceInTheFormatAskedFor) {
  sarvik::testing::TempDir dir;
  const auto path = dir / "two.wav";
  std::ofstream(path, std::ios::binary) << wav_bytes(fmt_chunk(1, 2, 8000, 16), shorts({-32768, 16384, 8192, 0}));
  SimAudioInput input;
  input.set_device(sim_audio_device_for_wav(path));
  auto device = input.default_input_device();
  ASSERT_TRUE(device);
  const AudioConfig native{2, 8000, AudioSampleFormat::f32};
  EXPECT_EQ(device->default_input_config().value(), native);
  EXPECT_EQ(device->supported_input_configs().value(),
            (std::vector<AudioConfigRange>{{2, 8000, 8000, AudioSampleFormat::f32}}));

  struct Case {
    AudioSampleFormat format;
    std::vector<double> first;  // the first four samples as delivered
  };
  const std::vector<Case> cases = {
      {AudioSampleFormat::f32, {-1.0, 0.5, 0.25, 0.0}},
      {AudioSampleFormat::i16, {-32767, 16383, 8191, 0}},
      {AudioSampleFormat::u16, {1, 49151, 40959, 32768}},
  };
  for (const auto& c : cases) {
    std::promise<std::vector<double>> first_block;
    std::atomic<int> blocks{0};
    auto stream = device->build_input_stream(
        {2, 8000, c.format},
        [&](const AudioBlock& block) {
          if (blocks++ != 0) return;
          std::visit([&](auto samples) { first_block.set_value(std::vector<double>(samples.begin(), samples.end())); },
                     block);
        },
        [](std::string_view) {});
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->play());
    auto got = first_block.get_future().get();
    ASSERT_EQ(got.size(), 160u);  // 10 ms of 8 kHz stereo
    EXPECT_EQ(std::vector<double>(got.begin(), got.begin() + 4), c.first);
    const double silence = c.format == AudioSampleFormat::u16 ? 32768 : 0;
    EXPECT_TRUE(std::all_of(got.begin() + 4, got.end(), [&](double v) { return v == silence; }));
    // No callback once the stream is gone.
    stream->reset();
    const int after_drop = blocks.load();
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(blocks.load(), after_drop);
  }
}

TEST(SimAudioTest, TheSimulatedProgramHearsTheWavNamedInItsEnvironment) {
  sarvik::testing::TempDir dir;
  const auto path = dir / "voice.wav";
  std::ofstream(path, std::ios::binary) << wav_bytes(fmt_chunk(3, 1, 22050, 32), floats({0.5f}));
  sarvik::testing::ScopedEnv sim("SARVIK_PLATFORM", "sim");
  {
    sarvik::testing::ScopedEnv none("SARVIK_SIM_MIC_WAV", "");
    EXPECT_FALSE(load_platform().audio->default_input_device());
  }
  sarvik::testing::ScopedEnv wav("SARVIK_SIM_MIC_WAV", path.string());
  auto device = load_platform().audio->default_input_device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->default_input_config().value(), (AudioConfig{1, 22050, AudioSampleFormat::f32}));
}

}  // namespace
}  // namespace sarvik::platform
