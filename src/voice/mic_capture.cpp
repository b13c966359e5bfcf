#include "voice/mic_capture.h"

#include <cstdio>
#include <optional>
#include <system_error>
#include <vector>

#include "core/guard.h"
#include "core/logs.h"

namespace sarvik::voice {

namespace {

using platform::AudioConfig;
using platform::AudioSampleFormat;
using platform::sample_format_name;

std::string format_name(AudioSampleFormat format) { return std::string(sample_format_name(format)); }

std::optional<SampleFormat> chain_format(AudioSampleFormat format) {
  switch (format) {
    case AudioSampleFormat::f32: return SampleFormat::f32;
    case AudioSampleFormat::i16: return SampleFormat::i16;
    case AudioSampleFormat::u16: return SampleFormat::u16;
    default: return std::nullopt;
  }
}

// The first range that has a channel and holds 16 kHz, at exactly 16 kHz.
std::optional<AudioConfig> config_at_16k(const std::vector<platform::AudioConfigRange>& ranges) {
  for (const auto& r : ranges)
    if (r.channels >= 1 && r.min_sample_rate <= kTargetSampleRate && r.max_sample_rate >= kTargetSampleRate)
      return AudioConfig{r.channels, kTargetSampleRate, r.format};
  return std::nullopt;
}

// The stream and the configuration it runs at, or the text to report.
struct OpenedStream {
  std::unique_ptr<platform::AudioStream> stream;
  AudioConfig config;
};

Result<OpenedStream> open_stream(platform::AudioDevice& device, const MicCells& cells, const ChunkSender& chunks) {
  std::optional<AudioConfig> config;
  if (auto ranges = device.supported_input_configs()) {
    config = config_at_16k(*ranges);
  } else {
    debug_log("[VOICE] supported_input_configs 查询失败（用默认配置兜底）: " + one_line(ranges.error()));
  }
  if (!config) {
    auto fallback = device.default_input_config();
    if (!fallback) return error("取不到麦克风默认格式: " + fallback.error());
    config = *fallback;
  }

  auto built = build_mic_stream(device, *config, cells, chunks);
  if (built) return OpenedStream{std::move(built).value(), *config};
  const std::string first_error = built.error();
  auto fallback = device.default_input_config();
  if (!fallback) return error(first_error + "（退回设备默认格式也失败：" + fallback.error() + "）");
  if (fallback->sample_rate == config->sample_rate && fallback->format == config->format) return error(first_error);
  debug_log("[VOICE] 16kHz 建流失败，退回默认格式 " + std::to_string(fallback->sample_rate) + "Hz/" +
            format_name(fallback->format) + "：" + one_line(first_error));
  auto retried = build_mic_stream(device, *fallback, cells, chunks);
  if (!retried) return std::move(retried).take_error();
  return OpenedStream{std::move(retried).value(), *fallback};
}

void remove_buffer(const VoiceBuffers& buffers, const std::string& recording_id) {
  if (auto map = buffers.lock()) map.value()->erase(recording_id);
}

// The start's report went out; a failure sends its text instead. Either way
// the completion follows, for a stop that may be waiting.
void fail_start(MicCaptureJob& job, std::string text) {
  (void)job.report.send(MicStartReport(std::move(text)));
  (void)job.completion.send(MicCompletion{});
}

void drain_chunks(MicCaptureJob& job) {
  for (const MicChunk& chunk : job.chunks.receiver.drain()) append_mic_chunk(job.buffers, job.recording_id, chunk);
}

std::string one_decimal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", double(value));
  return text;
}

}  // namespace

Result<std::unique_ptr<platform::AudioStream>> build_mic_stream(platform::AudioDevice& device,
                                                                const AudioConfig& config, MicCells cells,
                                                                ChunkSender chunks) {
  const auto format = chain_format(config.format);
  if (!format) return error("麦克风的采样格式 " + format_name(config.format) + " 暂不支持");
  // Owned by the stream's callback, which runs on the stream's thread only.
  auto processor =
      std::make_shared<MicChunkProcessor>(std::move(chunks), config.sample_rate, config.channels, *format, cells);
  auto on_data = [processor](const platform::AudioBlock& block) {
    std::visit(
        [&](auto samples) {
          using S = typename decltype(samples)::element_type;
          if constexpr (std::is_same_v<S, const float>)
            mic_data_callback_f32(*processor, samples);
          else if constexpr (std::is_same_v<S, const std::int16_t>)
            mic_data_callback_i16(*processor, samples);
          else
            mic_data_callback_u16(*processor, samples);
        },
        block);
  };
  auto stream = device.build_input_stream(config, std::move(on_data),
                                          [](std::string_view text) { mic_stream_error_callback(one_line(text)); });
  if (!stream) return error("打开麦克风失败（可能被系统权限或其他程序占用）: " + stream.error());
  return std::move(stream).value();
}

void append_mic_chunk(const VoiceBuffers& buffers, const std::string& recording_id,
                      std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  auto map = buffers.lock();
  if (!map) return;
  auto found = map.value()->find(recording_id);
  if (found == map.value()->end()) return;
  (void)append_voice_pcm(found->second, bytes, recording_id);
}

void run_mic_capture(MicCaptureJob& job) {
  const MicCells cells{job.paused, std::make_shared<std::atomic<float>>(1.0f), job.samples};

  auto device = job.audio->default_input_device();
  if (!device) return fail_start(job, kNoMicrophoneText);
  auto named = device->name();
  const std::string device_name = named ? one_line(*named) : kUnknownDeviceName;

  auto opened = open_stream(*device, cells, job.chunks.sender);
  if (!opened) return fail_start(job, opened.error());
  std::unique_ptr<platform::AudioStream> stream = std::move(opened->stream);
  const AudioConfig config = opened->config;

  {
    auto map = job.buffers.lock();
    // A start that gave up wants nothing of this capture any more; the
    // buffer may already belong to a later one.
    if (job.mark->abandoned.load()) return;
    if (map) {
      VoiceBuffer fresh;
      fresh.started_at_ms = std::int64_t(job.clock->unix_ms());
      (*map.value())[job.recording_id] = std::move(fresh);
      job.mark->buffer_inserted.store(true);
    }
  }

  if (auto played = stream->play(); !played) {
    remove_buffer(job.buffers, job.recording_id);
    stream.reset();
    return fail_start(job, "启动麦克风失败: " + played.error());
  }

  const auto started = std::int64_t(job.clock->unix_ms());
  debug_log("[VOICE] mic started: device=" + device_name + " dev_rate=" + std::to_string(config.sample_rate) +
            " ch=" + std::to_string(config.channels) + " fmt=" + format_name(config.format) + " -> " +
            std::to_string(kTargetSampleRate) + "Hz mono i16");
  (void)job.report.send(MicStartReport(started));

  // Held only while paused.
  bool holding_pause = false;
  platform::MonoTime pause_instant{};
  for (;;) {
    drain_chunks(job);
    auto message = job.control.recv_for(job.timings.control_poll);
    if (!message) {
      if (job.control.disconnected()) break;
      continue;
    }
    if (message->kind == MicControl::Kind::stop) break;
    if (message->paused) {
      if (!holding_pause) {
        pause_instant = job.clock->now();
        holding_pause = true;
      }
      job.paused->store(true);
    } else {
      if (holding_pause) {
        const auto elapsed = job.clock->now() - pause_instant;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        // 16 zero samples for each whole millisecond keeps the buffer on the wall clock.
        const auto n = ms > 0 ? std::uint64_t(ms) * kTargetSampleRate / 1000 : 0;
        if (n >= 1) append_mic_chunk(job.buffers, job.recording_id, std::vector<std::int16_t>(n, 0));
      }
      holding_pause = false;
      job.paused->store(false);
    }
  }
  // The stream goes before the last drain: a block delivered meanwhile is
  // counted, so it must reach the buffer too.
  stream.reset();
  drain_chunks(job);
  debug_log("[VOICE] mic stopped: final AGC gain=×" + one_decimal(cells.gain->load()) +
            "（远低于 ×4 说明麦克风输入电平偏低，建议戴耳机或调大系统麦克风电平）");
  (void)job.completion.send(MicCompletion{});
}

void mic_capture_thread(MicCaptureJob job) {
  // Nothing to enter first on this system (no apartment); the thread is
  // started guarded, so a failure ends it with a panic record.
  run_mic_capture(job);
}

MicCaptureState::MicCaptureState(std::shared_ptr<platform::AudioInput> audio, std::shared_ptr<platform::Clock> clock,
                                 MicTimings timings)
    : audio_(std::move(audio)), clock_(std::move(clock)), timings_(timings) {}

MicCaptureState::~MicCaptureState() {
  // Dropping the handle closes the control channel; the thread ends at its next poll.
  if (auto slot = slot_.lock()) slot.value()->capture.reset();
  join_previous_thread();
}

void ThreadEnd::raise() {
  {
    std::lock_guard<std::mutex> held(mutex_);
    raised_ = true;
  }
  raised_cv_.notify_all();
}

bool ThreadEnd::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> held(mutex_);
  return raised_cv_.wait_for(held, limit, [&] { return raised_; });
}

bool MicCaptureState::join_previous_thread(std::optional<std::chrono::milliseconds> limit) {
  std::thread previous;
  {
    std::lock_guard<std::mutex> held(thread_mutex_);
    // A thread stuck in the audio system must not hold the command thread:
    // it stays kept for a later start or the shutdown.
    if (limit && thread_ended_ && thread_.joinable() && !thread_ended_->wait_for(*limit)) return false;
    previous = std::move(thread_);
    thread_ended_.reset();
  }
  if (previous.joinable()) previous.join();
  return true;
}

void MicCaptureState::keep_thread(std::thread thread, std::shared_ptr<ThreadEnd> ended) {
  std::lock_guard<std::mutex> held(thread_mutex_);
  thread_ = std::move(thread);
  thread_ended_ = std::move(ended);
}

Result<std::int64_t> voice_mic_start(MicCaptureState& state, const VoiceBuffers& buffers,
                                     const std::string& recording_id) {
  {
    SARVIK_ASSIGN_OR_RETURN(auto slot, state.lock());
    if (slot->capture || slot->starting) return error(kMicAlreadyCapturingText);
    slot->starting = true;
  }
  // Every way out of this start clears the mark again.
  struct StartingMark {
    MicCaptureState& state;
    ~StartingMark() {
      if (auto slot = state.lock()) slot.value()->starting = false;
    }
  } starting{state};

  if (!state.join_previous_thread(state.timings().start_timeout)) {
    debug_log("[VOICE] mic start refused: the previous capture thread has not ended");
    return error(kMicStartTimeoutText);
  }

  auto [control_sender, control_receiver] = make_channel<MicControl>();
  auto [report_sender, report_receiver] = make_channel<MicStartReport>();
  auto [completion_sender, completion_receiver] = make_channel<MicCompletion>();
  auto samples = std::make_shared<std::atomic<std::uint64_t>>(0);
  auto mark = std::make_shared<MicStartMark>();
  MicCaptureJob job{state.audio(),
                    state.clock(),
                    state.timings(),
                    buffers,
                    recording_id,
                    std::make_shared<std::atomic<bool>>(false),
                    samples,
                    make_chunk_channel(),
                    std::move(control_receiver),
                    std::move(report_sender),
                    std::move(completion_sender),
                    mark};
  auto ended = std::make_shared<ThreadEnd>();
  try {
    state.keep_thread(spawn_thread("voice-mic",
                                   [job = std::move(job), ended]() mutable {
                                     // Raised however the capture ends, a panic included.
                                     struct Raise {
                                       ThreadEnd& end;
                                       ~Raise() { end.raise(); }
                                     } raise{*ended};
                                     mic_capture_thread(std::move(job));
                                   }),
                      ended);
  } catch (const std::system_error& e) {
    return error(std::string("麦克风采集线程无法启动：") + e.what());
  }

  // A start that fails leaves nothing behind: its control sender and
  // completion receiver go with it, and a late thread finds the mark.
  auto give_up = [&] {
    auto map = buffers.lock();
    mark->abandoned.store(true);
    if (map && mark->buffer_inserted.load()) map.value()->erase(recording_id);
  };
  auto report = report_receiver.recv_for(state.timings().start_timeout);
  if (!report) {
    give_up();
    return error(kMicStartTimeoutText);
  }
  if (auto* text = std::get_if<std::string>(&*report)) return error(*text);
  const std::int64_t started = std::get<std::int64_t>(*report);
  auto slot = state.lock();
  if (!slot) {
    give_up();
    return std::move(slot).take_error();
  }
  slot.value()->capture =
      std::make_unique<MicCapture>(samples, std::move(control_sender), std::move(completion_receiver));
  return started;
}

Result<void> voice_mic_set_paused(MicCaptureState& state, bool paused) {
  SARVIK_ASSIGN_OR_RETURN(auto slot, state.lock());
  if (!slot->capture) return {};
  // A capture whose thread has ended ignores the message.
  if (auto control = slot->capture->control.lock()) (void)control.value()->send(MicControl::pause(paused));
  return {};
}

Result<std::uint64_t> voice_mic_samples(MicCaptureState& state) {
  SARVIK_ASSIGN_OR_RETURN(auto slot, state.lock());
  return slot->capture ? slot->capture->samples->load() : std::uint64_t(0);
}

Result<std::uint64_t> voice_mic_stop(MicCaptureState& state) {
  std::unique_ptr<MicCapture> capture;
  {
    SARVIK_ASSIGN_OR_RETURN(auto slot, state.lock());
    capture = std::move(slot->capture);
  }
  if (!capture) return std::uint64_t(0);
  if (auto control = capture->control.lock()) (void)control.value()->send(MicControl::stop());
  if (auto completion = capture->completion.lock()) (void)completion.value()->recv_for(state.timings().stop_timeout);
  return capture->samples->load();
}

}  // namespace sarvik::voice
