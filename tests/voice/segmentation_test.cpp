#include "voice/segmentation.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace sarvik::voice {
namespace {

constexpr std::uint32_t kRate = 16'000;
using Pcm = std::vector<std::uint8_t>;

void append_sample(Pcm& pcm, std::int16_t s) {
  pcm.push_back(static_cast<std::uint8_t>(s & 0xff));
  pcm.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(s) >> 8) & 0xff));
}

// Stretches of a constant level: {milliseconds, amplitude}. 1000 is well
// above the voiced threshold, 0 is silence.
Pcm level_pcm(std::vector<std::pair<int, std::int16_t>> stretches) {
  Pcm pcm;
  for (auto [ms, amp] : stretches)
    for (int i = 0; i < ms * 16; ++i) append_sample(pcm, static_cast<std::int16_t>(i % 2 ? amp : -amp));
  return pcm;
}

// One 800-sample frame from {count, value} runs.
Pcm frame_of(std::vector<std::pair<int, std::int16_t>> runs) {
  Pcm pcm;
  for (auto [n, v] : runs)
    for (int i = 0; i < n; ++i) append_sample(pcm, v);
  return pcm;
}

TEST(VoiceSegmentation, SamplesAreLittleEndianAndIgnoreAnOddByte) {
  const Pcm bytes{0x01, 0x00, 0xff, 0xff, 0x00, 0x80, 0xff, 0x7f, 0x42};
  EXPECT_EQ(bytes_to_i16_samples(bytes), (std::vector<std::int16_t>{1, -1, -32768, 32767}));
}

TEST(VoiceSegmentation, DetectionCases) {
  constexpr std::int16_t V = 1000;
  struct Case {
    const char* name;
    Pcm pcm;
    std::vector<VoiceRegion> regions;
  };
  const std::vector<Case> cases{
      {"empty", {}, {}},
      {"silence", level_pcm({{2000, 0}}), {}},
      {"one voiced frame", level_pcm({{500, 0}, {50, V}, {500, 0}}), {}},
      {"six voiced frames", level_pcm({{500, 0}, {300, V}, {500, 0}}), {{500, 800}}},
      {"five voiced frames", level_pcm({{500, 0}, {250, V}, {500, 0}}), {}},
      {"300 ms gap joined", level_pcm({{100, 0}, {400, V}, {300, 0}, {400, V}, {1000, 0}}), {{100, 1200}}},
      {"350 ms gap splits", level_pcm({{100, 0}, {400, V}, {350, 0}, {400, V}, {1000, 0}}), {{100, 500}, {850, 1250}}},
      {"short side dropped", level_pcm({{100, 0}, {400, V}, {350, 0}, {200, V}, {1000, 0}}), {{100, 500}}},
      {"speech to the end", level_pcm({{500, 0}, {400, V}}), {{500, 900}}},
      {"short last frame", level_pcm({{500, 0}, {420, V}}), {{500, 920}}},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_voice_regions(c.pcm, kRate), c.regions) << c.name;
}

TEST(VoiceSegmentation, ThresholdIsTheSinglePrecisionValue) {
  // Squared samples of each frame sum to 10,522,670 (just below 0.0035f) or
  // 10,522,671 (just above it).
  const Pcm below = frame_of({{540, 115}, {257, 114}, {1, 103}, {1, 117}, {1, 130}});
  const Pcm above = frame_of({{541, 115}, {256, 114}, {1, 96}, {1, 125}, {1, 127}});
  Pcm quiet, loud;
  for (int i = 0; i < 6; ++i) {
    quiet.insert(quiet.end(), below.begin(), below.end());
    loud.insert(loud.end(), above.begin(), above.end());
  }
  EXPECT_TRUE(detect_voice_regions(quiet, kRate).empty());
  EXPECT_EQ(detect_voice_regions(loud, kRate), (std::vector<VoiceRegion>{{0, 300}}));
}

TEST(VoiceSegmentation, UnusableRatesGiveNothing) {
  const Pcm pcm = level_pcm({{1000, 1000}});
  const std::vector<std::int64_t> steps{500};
  for (std::uint32_t rate : {0u, 19u, 7'999u, 192'001u}) {
    EXPECT_TRUE(detect_voice_regions(pcm, rate).empty()) << rate;
    EXPECT_TRUE(assign_regions_to_steps(pcm, rate, steps).empty()) << rate;
    EXPECT_TRUE(slice_audio_by_steps(pcm, rate, steps).empty()) << rate;
  }
  EXPECT_FALSE(detect_voice_regions(pcm, 8'000).empty());
}

std::vector<std::size_t> step_indices(const std::vector<StepAudio>& audio) {
  std::vector<std::size_t> out;
  for (const auto& a : audio) out.push_back(a.step_index);
  return out;
}

TEST(VoiceSegmentation, RegionsGoToTheStepAfterThem) {
  // Regions start at 500 and 2000 ms; the buffer is 3000 ms long.
  const Pcm pcm = level_pcm({{500, 0}, {500, 1000}, {1000, 0}, {500, 1000}, {500, 0}});
  struct Case {
    const char* name;
    std::vector<std::int64_t> offsets;
    std::vector<std::size_t> steps;
  };
  const std::vector<Case> cases{
      {"before the first step", {1000, 2500}, {0, 1}},
      {"start exactly at an offset goes on", {500, 2000, 2500}, {1, 2}},
      {"after the last step", {100, 200}, {1}},
      {"negative offsets count as 0", {-50, -1, 1500}, {2}},
      {"offsets beyond the end", {1000, 90'000}, {0, 1}},
      {"single step", {0}, {0}},
      {"no steps", {}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(step_indices(assign_regions_to_steps(pcm, kRate, c.offsets)), c.steps) << c.name;
  EXPECT_TRUE(assign_regions_to_steps({}, kRate, std::vector<std::int64_t>{100}).empty());
  EXPECT_TRUE(assign_regions_to_steps(level_pcm({{3000, 0}}), kRate, std::vector<std::int64_t>{100}).empty());
}

// Where a piece lies in the buffer it views: first byte and length.
using Place = std::pair<std::ptrdiff_t, std::size_t>;
Place place(const Pcm& pcm, std::span<const std::uint8_t> piece) { return {piece.data() - pcm.data(), piece.size()}; }

TEST(VoiceSegmentation, LongRegionsAreCutAndTheFallbackDropsShortTails) {
  const Pcm pcm = level_pcm({{28'100, 1000}});
  const std::vector<std::int64_t> one_step{0};
  const auto assigned = assign_regions_to_steps(pcm, kRate, one_step);
  ASSERT_EQ(assigned.size(), 1u);
  ASSERT_EQ(assigned[0].pieces.size(), 2u);
  EXPECT_EQ(place(pcm, assigned[0].pieces[0]), (Place{0, 28'000 * 32}));
  EXPECT_EQ(place(pcm, assigned[0].pieces[1]), (Place{28'000 * 32, 100 * 32}));

  const auto sliced = slice_audio_by_steps(pcm, kRate, one_step);
  ASSERT_EQ(sliced.size(), 1u);
  ASSERT_EQ(sliced[0].pieces.size(), 1u);
  EXPECT_EQ(sliced[0].pieces[0].size(), 28'000u * 32);
}

TEST(VoiceSegmentation, SlicingByStepBoundaries) {
  Pcm pcm = level_pcm({{4000, 0}});
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>(i * 7);
  // Step 1 has the same offset as step 0 and gets nothing; step 2 covers
  // 1000..2500 ms, bytes 32,000..80,000; the last step runs from the offset
  // before its own to the end.
  const std::vector<std::int64_t> offsets{1000, 1000, 2500, 3000};
  const auto sliced = slice_audio_by_steps(pcm, kRate, offsets);
  ASSERT_EQ(step_indices(sliced), (std::vector<std::size_t>{0, 2, 3}));
  EXPECT_EQ(place(pcm, sliced[0].pieces[0]), (Place{0, 32'000}));
  EXPECT_EQ(place(pcm, sliced[1].pieces[0]), (Place{32'000, 48'000}));
  EXPECT_EQ(place(pcm, sliced[2].pieces[0]), (Place{80'000, pcm.size() - 80'000}));
  // A single step gets the whole buffer, wherever its offset lies.
  EXPECT_EQ(place(pcm, slice_audio_by_steps(pcm, kRate, std::vector<std::int64_t>{5000})[0].pieces[0]),
            (Place{0, pcm.size()}));
}

TEST(VoiceSegmentation, PieceBytesAreEvenAndInsideTheBuffer) {
  // At 11,025 Hz 1 ms is 22.05 bytes: every cut must still land on a sample,
  // and a buffer with a trailing odd byte must not be read past.
  Pcm pcm(11'025 * 2 * 2 + 1, 0);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = (i % 4 < 2) ? 0x10 : 0xf0;
  const auto sliced = slice_audio_by_steps(pcm, 11'025, std::vector<std::int64_t>{999, 1333, 1777});
  ASSERT_EQ(sliced.size(), 3u);
  std::size_t total = 0;
  for (const auto& s : sliced) {
    EXPECT_EQ(s.pieces[0].size() % 2, 0u);
    total += s.pieces[0].size();
  }
  EXPECT_LE(total, pcm.size());
}

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(VoiceSegmentation, WavFilesReadBackWithSoxAndPython) {
  const Pcm empty_wav = encode_wav_pcm16({}, kRate);
  ASSERT_EQ(empty_wav.size(), 44u);
  EXPECT_EQ(empty_wav[4], 36);
  EXPECT_EQ(empty_wav[40] | empty_wav[41] | empty_wav[42] | empty_wav[43], 0);

  const Pcm pcm = level_pcm({{250, 1000}});
  const Pcm wav = encode_wav_pcm16(pcm, kRate);
  ASSERT_EQ(wav.size(), 44 + pcm.size());
  EXPECT_EQ(Pcm(wav.begin() + 44, wav.end()), pcm);

  const auto path = std::filesystem::temp_directory_path() / ("sarvik_wav_" + std::to_string(::getpid()) + ".wav");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
  EXPECT_EQ(run("for f in r c b s e; do soxi -$f '" + path.string() + "'; done | tr '\\n' ' '"),
            "16000 1 16 4000 Signed Integer PCM ");
  EXPECT_EQ(run("python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); print(w.getframerate(), w.getnchannels(), "
                "w.getsampwidth(), w.getnframes(), w.readframes(3).hex())\" '" +
                path.string() + "'"),
            "16000 1 2 4000 18fce80318fc\n");
  std::filesystem::remove(path);
}

TEST(VoiceSegmentation, SpokenPhrasesFormRegionsForTheFollowingSteps) {
  const auto dir = std::filesystem::temp_directory_path() / ("sarvik_speech_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string lengths =
      run(std::string("sh '") + SARVIK_VOICE_TEST_DATA "/speech_fixture.sh' '" + dir.string() + "'");
  std::vector<std::int64_t> phrase_ms;
  for (std::size_t at = 0, nl; (nl = lengths.find('\n', at)) != std::string::npos; at = nl + 1)
    phrase_ms.push_back(std::stoll(lengths.substr(at, nl - at)));
  ASSERT_EQ(phrase_ms.size(), 4u) << lengths;
  std::ifstream in(dir / "speech.raw", std::ios::binary);
  const Pcm pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);

  // Where the script placed speech: 500 ms of lead-in, then the phrases with
  // gaps of 1000, 250 and 2000 ms; the 250 ms gap is joined.
  const std::int64_t p1 = 500, p2 = p1 + phrase_ms[0] + 1000, p3 = p2 + phrase_ms[1] + 250,
                     p4 = p3 + phrase_ms[2] + 2000;
  const std::vector<VoiceRegion> placed{{p1, p1 + phrase_ms[0]}, {p2, p3 + phrase_ms[2]}, {p4, p4 + phrase_ms[3]}};
  const auto regions = detect_voice_regions(pcm, kRate);
  ASSERT_EQ(regions.size(), placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    EXPECT_NEAR(regions[i].start_ms, placed[i].start_ms, 150) << i;
    EXPECT_NEAR(regions[i].end_ms, placed[i].end_ms, 150) << i;
  }
  // A step offset in each gap, and one after the last phrase.
  const std::vector<std::int64_t> offsets{p2 - 500, p4 - 1000, p4 + phrase_ms[3] + 250};
  const auto assigned = assign_regions_to_steps(pcm, kRate, offsets);
  ASSERT_EQ(step_indices(assigned), (std::vector<std::size_t>{0, 1, 2}));
  for (std::size_t i = 0; i < assigned.size(); ++i) {
    ASSERT_EQ(assigned[i].pieces.size(), 1u);
    EXPECT_EQ(assigned[i].pieces[0].size(), static_cast<std::size_t>(regions[i].end_ms - regions[i].start_ms) * 32)
        << i;
  }
}

}  // namespace
}  // namespace sarvik::voice
