// The capture against a real PulseAudio server: a private daemon with a
// 48 kHz stereo null sink whose monitor is the default source, and speech
// played into the sink while the capture runs.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/pulse_audio.h"
#include "platform/system_clock.h"
#include "support/debug_log.h"
#include "support/needs.h"
#include "voice/mic_capture.h"

namespace sarvik::voice {
namespace {

using namespace std::chrono_literals;
using sarvik::testing::ScopedEnv;
using sarvik::testing::TempDir;

// A child process killed and reaped when the object goes, and killed by the
// kernel should the test process die first.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env) {
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execvpe(args[0], args.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Waits for the child to end on its own; its exit status.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

class MicPulseTest : public ::testing::Test {
 protected:
  void SetUp() override { SARVIK_NEEDS("pulseaudio", "pulseaudio-utils", "espeak-ng"); }

  std::vector<std::string> child_env() const {
    const std::string d = dir_.path().string();
    return {"HOME=" + d,
            "XDG_RUNTIME_DIR=" + d,
            "PULSE_RUNTIME_PATH=" + d,
            "PULSE_STATE_PATH=" + d,
            "PULSE_SERVER=" + server(),
            "PATH=/usr/bin:/bin"};
  }
  std::string server() const { return "unix:" + (dir_.path() / "native").string(); }

  // The daemon, up once the default source answers.
  std::unique_ptr<Child> start_daemon() {
    const auto script = dir_.path() / "sarvik.pa";
    std::ofstream(script) << "load-module module-native-protocol-unix socket=" << (dir_.path() / "native").string()
                          << " auth-anonymous=1\n"
                          << "load-module module-null-sink sink_name=sarvik_null rate=48000 channels=2\n"
                          << "set-default-sink sarvik_null\n"
                          // A microphone that hears what the sink plays.
                          << "load-module module-remap-source source_name=sarvik_mic master=sarvik_null.monitor\n"
                          << "set-default-source sarvik_mic\n";
    auto daemon = std::make_unique<Child>(
        std::vector<std::string>{"pulseaudio", "-n", "-F", script.string(), "--daemonize=no", "--exit-idle-time=-1",
                                 "--use-pid-file=no", "--disable-shm=yes",
                                 "--log-target=file:" + (dir_.path() / "pulseaudio.log").string()},
        child_env());
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!platform::pulse::PulseAudioInput(500ms).default_input_device()) {
      if (std::chrono::steady_clock::now() > end) return nullptr;
      std::this_thread::sleep_for(50ms);
    }
    return daemon;
  }

  MicCaptureState& state() {
    if (!state_)
      state_ = std::make_unique<MicCaptureState>(std::make_shared<platform::pulse::PulseAudioInput>(),
                                                 std::make_shared<platform::SystemClock>());
    return *state_;
  }

  std::vector<std::int16_t> samples_of(const std::string& id) {
    auto map = buffers_.lock();
    const auto& pcm = map.value()->at(id).pcm;
    std::vector<std::int16_t> out(pcm.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::int16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    return out;
  }

  // Waits until the capture's counter grows.
  bool flowing() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (voice_mic_samples(state()).value() == 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::size_t logged_with(const std::string& part) {
    const auto lines = log_.lines();
    return std::size_t(std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& l) { return l.find(part) != std::string::npos; }));
  }

  // Destroyed in reverse: the capture ends before the server's address and
  // the log folder go.
  sarvik::testing::DebugLogCapture log_;
  TempDir dir_;
  ScopedEnv server_env_{"PULSE_SERVER", "unix:" + (dir_.path() / "native").string()};
  VoiceBuffers buffers_;
  std::unique_ptr<MicCaptureState> state_;
};

TEST(MicPulseNoServer, AStartWithoutAServerFindsNoMicrophone) {
  TempDir dir;
  ScopedEnv server("PULSE_SERVER", "unix:" + (dir.path() / "none").string());
  MicCaptureState state(std::make_shared<platform::pulse::PulseAudioInput>(),
                        std::make_shared<platform::SystemClock>());
  VoiceBuffers buffers;
  EXPECT_EQ(voice_mic_start(state, buffers, "r").error(), kNoMicrophoneText);
}

TEST_F(MicPulseTest, SpeechPlayedIntoTheSinkArrivesAt16kHzOnTheWallClock) {
  auto daemon = start_daemon();
  ASSERT_TRUE(daemon) << "the private PulseAudio server did not come up";
  const auto wav = dir_.path() / "speech.wav";
  Child speak({"espeak-ng", "-w", wav.string(), "the recording starts with a click on the file menu"}, child_env());
  ASSERT_EQ(speak.wait(), 0);

  auto started = voice_mic_start(state(), buffers_, "rec");
  ASSERT_TRUE(started) << started.error();
  // An idle null sink answers a new recorder only once its current long
  // block ends; from then on the monitor runs on the wall clock.
  ASSERT_TRUE(flowing());
  const auto t0 = std::chrono::steady_clock::now();
  const auto c0 = voice_mic_samples(state()).value();
  std::this_thread::sleep_for(1s);
  Child play({"paplay", wav.string()}, child_env());
  ASSERT_EQ(play.wait(), 0);
  std::this_thread::sleep_for(500ms);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double counted = double(voice_mic_samples(state()).value() - c0);
  EXPECT_NEAR(counted / (seconds * 16000.0), 1.0, 0.05) << counted << " samples in " << seconds << " s";
  EXPECT_EQ(logged_with("dev_rate=48000 ch=2 fmt=F32 -> 16000Hz mono i16"), 1u);

  const auto counter = state().lock().value()->capture->samples;
  const auto stopped = voice_mic_stop(state()).value();
  const auto pcm = samples_of("rec");
  EXPECT_EQ(pcm.size(), stopped);
  // No callback after the stop: neither the counter nor the buffer moves.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(counter->load(), stopped);
  EXPECT_EQ(samples_of("rec").size(), stopped);

  // The silence before the speech is exact zeros; the speech passes the gate.
  const auto speech_from = std::ptrdiff_t(c0 + 12800);  // 0.8 s after t0, before paplay began
  ASSERT_GT(pcm.size(), std::size_t(speech_from) + 16000);
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.begin() + speech_from, [](std::int16_t s) { return s == 0; }));
  const auto loud =
      std::count_if(pcm.begin() + speech_from, pcm.end(), [](std::int16_t s) { return std::abs(s) > 1000; });
  EXPECT_GT(loud, 4000) << "samples above 1000 in the speech";
}

// A machine with speakers and no microphone: the server's default source
// is then the speakers' monitor, which would record what plays, silently.
TEST_F(MicPulseTest, AServerWithOnlyTheSpeakersMonitorHasNoMicrophone) {
  auto daemon = start_daemon();
  ASSERT_TRUE(daemon) << "the private PulseAudio server did not come up";
  Child unload({"pactl", "unload-module", "module-remap-source"}, child_env());
  ASSERT_EQ(unload.wait(), 0);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (platform::pulse::PulseAudioInput(2s).default_input_device()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the monitor is still offered as a microphone";
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(voice_mic_start(state(), buffers_, "rec").error(), kNoMicrophoneText);
}

TEST_F(MicPulseTest, AServerThatDiesGivesOneErrorLineAndTheCounterStops) {
  auto daemon = start_daemon();
  ASSERT_TRUE(daemon) << "the private PulseAudio server did not come up";
  ASSERT_TRUE(voice_mic_start(state(), buffers_, "rec"));
  ASSERT_TRUE(flowing());
  std::this_thread::sleep_for(300ms);
  daemon->kill();
  std::this_thread::sleep_for(300ms);
  const auto after_kill = voice_mic_samples(state()).value();
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(after_kill, 0u);
  EXPECT_EQ(voice_mic_samples(state()).value(), after_kill);
  EXPECT_EQ(logged_with("[VOICE] PulseAudio 采集流错误: "), 1u);
  EXPECT_EQ(voice_mic_stop(state()).value(), after_kill);
}

}  // namespace
}  // namespace sarvik::voice
