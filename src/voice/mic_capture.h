#pragma once
// Microphone capture while a recording runs: the four voice_mic_* commands,
// the capture thread that opens the default input device and moves the
// chain's 16 kHz chunks into the recording's voice buffer, and the handle
// the commands share. At most one capture runs in the process.
//
// Threads: the command thread (a start waits up to 15 s for the capture
// thread's report, a stop up to 3 s for its end), one capture thread per
// capture, and the audio backend's stream thread, which runs the chain.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <variant>

#include "core/channel.h"
#include "core/poisonable.h"
#include "core/result.h"
#include "platform/audio.h"
#include "platform/clock.h"
#include "voice/chunk_channel.h"
#include "voice/signal_chain.h"
#include "voice/voice_buffers.h"

namespace sarvik::voice {

inline constexpr const char* kMicAlreadyCapturingText = "麦克风已在采集中";
inline constexpr const char* kMicStartTimeoutText = "麦克风启动超时（15 秒内没有响应）";
inline constexpr const char* kNoMicrophoneText = "系统里没有可用的麦克风（没有默认输入设备）";
inline constexpr const char* kUnknownDeviceName = "(未知设备)";

struct MicControl {
  enum class Kind { pause, stop };
  Kind kind = Kind::stop;
  bool paused = false;  // for pause: true pauses, false resumes

  static MicControl pause(bool on) { return {Kind::pause, on}; }
  static MicControl stop() { return {Kind::stop, false}; }
};

// The capture thread's one answer to the start: Unix milliseconds or an error text.
using MicStartReport = std::variant<std::int64_t, std::string>;
struct MicCompletion {};

// The running capture's handle.
struct MicCapture {
  MicCapture(std::shared_ptr<std::atomic<std::uint64_t>> counter, Sender<MicControl> control_sender,
             Receiver<MicCompletion> completion_receiver)
      : samples(std::move(counter)),
        control(std::in_place, std::move(control_sender)),
        completion(std::in_place, std::move(completion_receiver)) {}

  std::shared_ptr<std::atomic<std::uint64_t>> samples;  // 16 kHz samples delivered; paused time not counted
  Poisonable<Sender<MicControl>> control;
  Poisonable<Receiver<MicCompletion>> completion;
};

struct MicTimings {
  std::chrono::milliseconds start_timeout{15000};
  std::chrono::milliseconds stop_timeout{3000};
  std::chrono::milliseconds control_poll{50};
};

struct MicCaptureSlot {
  std::unique_ptr<MicCapture> capture;  // empty: no capture runs
  // Set from the moment a start passes its check until it has stored its
  // handle or failed, so that two starts can never both run.
  bool starting = false;
};

// Under the VoiceBuffers lock, between a start that gave up and its late
// capture thread: whichever comes second cleans up after the other.
struct MicStartMark {
  std::atomic<bool> abandoned{false};
  std::atomic<bool> buffer_inserted{false};
};

// Raised once by a capture thread as it ends, so a start can wait for it
// with a limit, which a join can't.
class ThreadEnd {
 public:
  void raise();
  bool wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable raised_cv_;
  bool raised_ = false;
};

class MicCaptureState {
 public:
  MicCaptureState(std::shared_ptr<platform::AudioInput> audio, std::shared_ptr<platform::Clock> clock,
                  MicTimings timings = {});
  // Stops a capture still running and waits for its thread.
  ~MicCaptureState();
  MicCaptureState(const MicCaptureState&) = delete;
  MicCaptureState& operator=(const MicCaptureState&) = delete;

  Result<Poisonable<MicCaptureSlot>::Guard> lock() { return slot_.lock(); }

  const std::shared_ptr<platform::AudioInput>& audio() const { return audio_; }
  const std::shared_ptr<platform::Clock>& clock() const { return clock_; }
  const MicTimings& timings() const { return timings_; }

  // The capture thread is kept, not detached: the next start and the
  // shutdown wait for the one before, so no thread of an old capture still
  // touches the voice buffers when a new one begins. A start waits at most
  // `limit` (false: the thread is still running and stays kept); the
  // shutdown waits without a limit.
  bool join_previous_thread(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // `ended` is raised by the thread as its last act.
  void keep_thread(std::thread thread, std::shared_ptr<ThreadEnd> ended);

 private:
  std::shared_ptr<platform::AudioInput> audio_;
  std::shared_ptr<platform::Clock> clock_;
  MicTimings timings_;
  Poisonable<MicCaptureSlot> slot_;
  std::mutex thread_mutex_;
  std::thread thread_;
  std::shared_ptr<ThreadEnd> thread_ended_;
};

// Everything one capture thread owns.
struct MicCaptureJob {
  std::shared_ptr<platform::AudioInput> audio;
  std::shared_ptr<platform::Clock> clock;
  MicTimings timings;
  VoiceBuffers buffers;
  std::string recording_id;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<std::uint64_t>> samples;
  ChunkChannel chunks;
  Receiver<MicControl> control;
  Sender<MicStartReport> report;
  Sender<MicCompletion> completion;
  std::shared_ptr<MicStartMark> mark;
};

// The capture thread's body; no failure leaves it by an exception.
void mic_capture_thread(MicCaptureJob job);
// The whole life of one capture: open, report, the control loop, stop.
void run_mic_capture(MicCaptureJob& job);

// Opens the input stream with the chain's data callback for the format and
// the stream-error callback; the stream owns the chain.
Result<std::unique_ptr<platform::AudioStream>> build_mic_stream(platform::AudioDevice& device,
                                                                const platform::AudioConfig& config, MicCells cells,
                                                                ChunkSender chunks);

// Appends the samples as little-endian bytes to the recording's buffer; a
// poisoned lock or a missing buffer drops them silently.
void append_mic_chunk(const VoiceBuffers& buffers, const std::string& recording_id,
                      std::span<const std::int16_t> samples);

// The start time in Unix milliseconds.
Result<std::int64_t> voice_mic_start(MicCaptureState& state, const VoiceBuffers& buffers,
                                     const std::string& recording_id);
Result<void> voice_mic_set_paused(MicCaptureState& state, bool paused);
Result<std::uint64_t> voice_mic_samples(MicCaptureState& state);
// The sample count once the capture has stopped (or the wait gave up).
Result<std::uint64_t> voice_mic_stop(MicCaptureState& state);

}  // namespace sarvik::voice
