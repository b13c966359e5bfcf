#include "voice/mic_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

#include "platform/sim/sim_platform.h"
#include "support/debug_log.h"
#include "voice/commands.h"

namespace sarvik::voice {
namespace {

using namespace std::chrono_literals;
using platform::AudioConfig;
using platform::AudioConfigRange;
using platform::AudioSampleFormat;
using platform::SimAudioDevice;

constexpr AudioSampleFormat F32 = AudioSampleFormat::f32;
constexpr AudioSampleFormat I16 = AudioSampleFormat::i16;
constexpr AudioSampleFormat U16 = AudioSampleFormat::u16;
constexpr AudioSampleFormat I32 = AudioSampleFormat::i32;

// One second of a tone at 16 kHz mono, delivered as fast as it is taken.
SimAudioDevice one_second_tone() {
  SimAudioDevice device;
  device.ranges = {{1, 16000, 16000, F32}};
  device.default_config = {1, 16000, F32};
  device.source.generator = [](std::uint64_t frame, std::uint16_t) {
    return 0.3f * float(std::sin(double(frame) * 0.05));
  };
  device.source.paced = false;
  device.source.frame_limit = 16000;
  return device;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Time for the capture thread to take a control message (it looks every 50 ms).
void settle() { std::this_thread::sleep_for(200ms); }

class MicCaptureTest : public ::testing::Test {
 protected:
  MicCaptureState& state(MicTimings timings = {}) {
    if (!state_) state_ = std::make_unique<MicCaptureState>(sim_.platform().audio, sim_.platform().clock, timings);
    return *state_;
  }

  std::optional<VoiceBuffer> buffer(const std::string& id) {
    auto map = buffers_.lock();
    auto found = map.value()->find(id);
    if (found == map.value()->end()) return std::nullopt;
    return found->second;
  }

  std::uint64_t samples() { return voice_mic_samples(state()).value(); }

  bool logged(const std::string& line) {
    const auto lines = log_.lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // Destroyed in reverse: the capture's threads end before the log folder goes.
  sarvik::testing::DebugLogCapture log_;
  platform::SimPlatform sim_;
  VoiceBuffers buffers_;
  std::unique_ptr<MicCaptureState> state_;
};

TEST_F(MicCaptureTest, WithoutACaptureTheCommandsAnswerZeroZeroAndNull) {
  EXPECT_EQ(voice_mic_stop(state()).value(), 0u);
  EXPECT_EQ(voice_mic_samples(state()).value(), 0u);
  EXPECT_TRUE(voice_mic_set_paused(state(), true));
}

TEST_F(MicCaptureTest, AStartReplacesTheBufferRefusesASecondStartAndStopsCleanly) {
  sim_.audio().set_device(one_second_tone());
  sim_.clock().set_unix_ms(1'750'000'000'123);
  ASSERT_TRUE(voice_begin(buffers_, "r", 5, std::nullopt));
  ASSERT_TRUE(voice_append(buffers_, "r", "AAAA"));

  auto started = voice_mic_start(state(), buffers_, "r");
  ASSERT_TRUE(started) << started.error();
  EXPECT_GE(*started, buffer("r")->started_at_ms);
  EXPECT_EQ(buffer("r")->started_at_ms, 1'750'000'000'123);

  auto again = voice_mic_start(state(), buffers_, "other");
  EXPECT_EQ(again.error(), kMicAlreadyCapturingText);
  EXPECT_FALSE(buffer("other"));

  ASSERT_TRUE(wait_until([&] { return samples() == 16000; }));
  EXPECT_EQ(voice_mic_stop(state()).value(), 16000u);
  // The old bytes are gone; every counted sample reached the buffer.
  EXPECT_EQ(buffer("r")->pcm.size(), 32000u);
  EXPECT_TRUE(logged("[VOICE] mic started: device=Sim Microphone dev_rate=16000 ch=1 fmt=F32 -> 16000Hz mono i16"));

  EXPECT_TRUE(voice_mic_start(state(), buffers_, "r2"));
  EXPECT_TRUE(voice_mic_stop(state()));
}

TEST_F(MicCaptureTest, PausedTimeBecomesZerosThatTheCounterLeavesOut) {
  struct Step {
    enum Kind { pause, resume, advance } kind;
    std::chrono::microseconds by{};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t zero_bytes;
  };
  const std::vector<Case> cases = {
      {"pause 2.5 s, resume", {{Step::pause}, {Step::advance, 2500ms}, {Step::resume}}, 80000},
      {"a second pause keeps the first instant",
       {{Step::pause}, {Step::advance, 1000ms}, {Step::pause}, {Step::advance, 1500ms}, {Step::resume}},
       80000},
      {"whole milliseconds only", {{Step::pause}, {Step::advance, 1999us}, {Step::resume}}, 32},
      {"resume without a pause", {{Step::resume}}, 0},
      {"stop while paused", {{Step::pause}, {Step::advance, 2500ms}}, 0},
  };
  sim_.audio().set_device(one_second_tone());
  for (const auto& c : cases) {
    const std::string id = c.name;
    ASSERT_TRUE(voice_mic_start(state(), buffers_, id)) << c.name;
    ASSERT_TRUE(wait_until([&] { return samples() == 16000; })) << c.name;
    for (const auto& step : c.steps) {
      if (step.kind == Step::advance) {
        sim_.clock().advance(step.by);
      } else {
        ASSERT_TRUE(voice_mic_set_paused(state(), step.kind == Step::pause));
        settle();
      }
    }
    EXPECT_EQ(samples(), 16000u) << c.name;
    EXPECT_EQ(voice_mic_stop(state()).value(), 16000u) << c.name;
    const auto pcm = buffer(id)->pcm;
    ASSERT_EQ(pcm.size(), 32000u + c.zero_bytes) << c.name;
    EXPECT_TRUE(std::all_of(pcm.begin() + 32000, pcm.end(), [](std::uint8_t b) { return b == 0; })) << c.name;
  }
}

TEST_F(MicCaptureTest, TheStreamConfigurationAndItsFallbacks) {
  struct Case {
    const char* name;
    std::function<void(SimAudioDevice&)> script;
    std::string error;                  // "" for a capture that starts
    std::vector<AudioConfig> opened;    // what the device was asked to open
    std::vector<std::string> log = {};  // lines among the debug log's
  };
  const auto always = [](std::string text) {
    return [text](const AudioConfig&) { return std::optional<std::string>(text); };
  };
  const std::string busy = "打开麦克风失败（可能被系统权限或其他程序占用）: busy";
  const std::vector<Case> cases = {
      {"the first range holding 16 kHz",
       [](SimAudioDevice& d) {
         d.ranges = {{2, 44100, 48000, F32}, {0, 8000, 48000, F32}, {2, 8000, 48000, I16}};
       },
       "",
       {{2, 16000, I16}},
       {"[VOICE] mic started: device=Sim Microphone dev_rate=16000 ch=2 fmt=I16 -> 16000Hz mono i16"}},
      {"no range holds 16 kHz: the default, still 16 kHz out",
       [](SimAudioDevice& d) {
         d.ranges = {{2, 44100, 48000, F32}};
         d.default_config = {2, 48000, F32};
         d.name.reset();
       },
       "",
       {{2, 48000, F32}},
       {"[VOICE] mic started: device=(未知设备) dev_rate=48000 ch=2 fmt=F32 -> 16000Hz mono i16"}},
      {"an I32 first range with a differing default: retried",
       [](SimAudioDevice& d) {
         d.ranges = {{1, 16000, 16000, I32}, {1, 16000, 16000, F32}};
         d.default_config = {1, 44100, U16};
       },
       "",
       {{1, 44100, U16}},
       {"[VOICE] 16kHz 建流失败，退回默认格式 44100Hz/U16：麦克风的采样格式 I32 暂不支持"}},
      {"an I32 first range with the same default: fails naming I32",
       [](SimAudioDevice& d) {
         d.ranges = {{1, 16000, 16000, I32}};
         d.default_config = {1, 16000, I32};
       },
       "麦克风的采样格式 I32 暂不支持",
       {}},
      {"ranges unreadable: the default",
       [](SimAudioDevice& d) { d.ranges_error = "no list\nforged"; },
       "",
       {{1, 48000, F32}},
       {"[VOICE] supported_input_configs 查询失败（用默认配置兜底）: no list forged"}},
      {"no 16 kHz range and no default",
       [](SimAudioDevice& d) {
         d.ranges = {{1, 44100, 44100, F32}};
         d.default_config_error = "gone";
       },
       "取不到麦克风默认格式: gone",
       {}},
      {"the open fails and the default is unreadable",
       [&](SimAudioDevice& d) {
         d.open_error = always("busy");
         d.default_config_error = "gone";
       },
       busy + "（退回设备默认格式也失败：gone）",
       {{1, 16000, F32}}},
      {"the open fails at 16 kHz and at the default",
       [&](SimAudioDevice& d) { d.open_error = always("busy"); },
       busy,
       {{1, 16000, F32}, {1, 48000, F32}},
       {"[VOICE] 16kHz 建流失败，退回默认格式 48000Hz/F32：" + busy}},
      {"the stream does not start",
       [](SimAudioDevice& d) { d.start_error = "denied"; },
       "启动麦克风失败: denied",
       {{1, 16000, F32}}},
  };
  for (const auto& c : cases) {
    SimAudioDevice device;
    device.source.paced = false;
    c.script(device);
    // One second at the rate the capture ends up with.
    device.source.frame_limit = c.opened.empty() ? 16000 : c.opened.back().sample_rate;
    sim_.audio().set_device(device);
    const auto opens_before = sim_.audio().opened().size();
    log_.take();

    auto started = voice_mic_start(state(), buffers_, "rec");
    const auto opened = sim_.audio().opened();
    EXPECT_EQ(std::vector<AudioConfig>(opened.begin() + std::ptrdiff_t(opens_before), opened.end()), c.opened)
        << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(started) << c.name << ": " << started.error();
      // One second at the device's rate is one second at 16 kHz.
      EXPECT_TRUE(wait_until([&] { return samples() + 2 >= 16000; })) << c.name << ": " << samples();
      EXPECT_LE(voice_mic_stop(state()).value(), 16000u) << c.name;
    } else {
      ASSERT_FALSE(started) << c.name;
      EXPECT_EQ(started.error(), c.error) << c.name;
      EXPECT_EQ(samples(), 0u) << c.name;
    }
    // A failed start leaves no buffer behind.
    EXPECT_EQ(buffer("rec").has_value(), c.error.empty()) << c.name;
    (void)voice_cancel(buffers_, "rec");
    for (const auto& line : c.log) EXPECT_TRUE(logged(line)) << c.name << ": " << line;
  }

  sim_.audio().set_device(std::nullopt);
  EXPECT_EQ(voice_mic_start(state(), buffers_, "rec").error(), kNoMicrophoneText);
}

TEST_F(MicCaptureTest, AStartThatTimedOutLeavesNothingWhenItsThreadComesUpLate) {
  MicTimings quick;
  quick.start_timeout = 300ms;
  SimAudioDevice slow = one_second_tone();
  slow.open_delay = 900ms;
  sim_.audio().set_device(slow);

  auto late = voice_mic_start(state(quick), buffers_, "late");
  EXPECT_EQ(late.error(), kMicStartTimeoutText);
  EXPECT_EQ(samples(), 0u);

  // A next start goes through once the late thread has ended, which found its
  // start given up.
  sim_.audio().set_device(one_second_tone());
  ASSERT_TRUE(wait_until([&] { return voice_mic_start(state(), buffers_, "next").ok(); }, 30s));
  EXPECT_FALSE(buffer("late"));
  EXPECT_TRUE(buffer("next"));
  EXPECT_TRUE(voice_mic_stop(state()));
}

TEST_F(MicCaptureTest, AStartDoesNotWaitLongerThanItsLimitForAThreadThatHasNotEnded) {
  MicTimings quick;
  quick.start_timeout = 300ms;
  SimAudioDevice stuck = one_second_tone();
  stuck.open_delay = 3s;
  sim_.audio().set_device(stuck);
  EXPECT_EQ(voice_mic_start(state(quick), buffers_, "stuck").error(), kMicStartTimeoutText);

  // The stuck thread is still opening the device: the next start fails with
  // the same text instead of waiting for it.
  sim_.audio().set_device(one_second_tone());
  EXPECT_EQ(voice_mic_start(state(), buffers_, "next").error(), kMicStartTimeoutText);
  EXPECT_FALSE(buffer("next"));

  // Once it has ended, a start goes through.
  EXPECT_TRUE(wait_until([&] { return voice_mic_start(state(), buffers_, "later").ok(); }, 30s));
  EXPECT_TRUE(buffer("later"));
  EXPECT_FALSE(buffer("stuck"));
  EXPECT_TRUE(voice_mic_stop(state()));
}

TEST_F(MicCaptureTest, AStartWhileAnotherIsStillStartingIsRefused) {
  SimAudioDevice slow = one_second_tone();
  slow.open_delay = 400ms;
  sim_.audio().set_device(slow);
  MicCaptureState& mic = state();

  Result<std::int64_t> first = error("not run");
  std::thread starter([&] { first = voice_mic_start(mic, buffers_, "first"); });
  std::this_thread::sleep_for(100ms);
  auto second = voice_mic_start(mic, buffers_, "second");
  starter.join();

  EXPECT_EQ(second.error(), kMicAlreadyCapturingText);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(buffer("second"));
  EXPECT_TRUE(voice_mic_stop(mic));
}

}  // namespace
}  // namespace sarvik::voice
