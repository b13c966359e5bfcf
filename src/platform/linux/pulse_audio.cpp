#include "platform/linux/pulse_audio.h"

#include <pulse/error.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/guard.h"

namespace sarvik::platform::pulse {

namespace {

constexpr const char* kClientName = "Sarvik";

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextClose {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct OperationUnref {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
struct SimpleFree {
  void operator()(pa_simple* s) const { pa_simple_free(s); }
};

struct SourceFacts {
  std::string name;
  std::string description;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

// One connection to the server, driven on the calling thread until a
// deadline.
class Query {
 public:
  explicit Query(std::chrono::milliseconds timeout)
      : deadline_(std::chrono::steady_clock::now() + timeout), loop_(pa_mainloop_new()) {}

  std::optional<SourceFacts> default_source() {
    if (!loop_) return std::nullopt;
    context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), kClientName));
    if (!context_) return std::nullopt;
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return std::nullopt;
    if (!run_until([&] {
          const auto s = pa_context_get_state(context_.get());
          return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        }) ||
        pa_context_get_state(context_.get()) != PA_CONTEXT_READY)
      return std::nullopt;

    struct ServerAnswer {
      bool done = false;
      std::string default_source;
    } server;
    if (!wait_for(pa_context_get_server_info(
                      context_.get(),
                      [](pa_context*, const pa_server_info* info, void* data) {
                        auto* answer = static_cast<ServerAnswer*>(data);
                        if (info && info->default_source_name) answer->default_source = info->default_source_name;
                        answer->done = true;
                      },
                      &server),
                  server.done) ||
        server.default_source.empty())
      return std::nullopt;

    struct SourceAnswer {
      bool done = false;
      std::optional<SourceFacts> facts;
    } source;
    if (!wait_for(pa_context_get_source_info_by_name(
                      context_.get(), server.default_source.c_str(),
                      [](pa_context*, const pa_source_info* info, int eol, void* data) {
                        auto* answer = static_cast<SourceAnswer*>(data);
                        if (eol != 0) {
                          answer->done = true;
                          return;
                        }
                        // A sink's monitor is what the server falls back to
                        // when there is no input at all: it would record the
                        // speakers, never the user, so it is no microphone.
                        if (info && !answer->facts && info->monitor_of_sink == PA_INVALID_INDEX)
                          answer->facts =
                              SourceFacts{info->name ? info->name : "", info->description ? info->description : "",
                                          info->sample_spec.rate, info->sample_spec.channels};
                      },
                      &source),
                  source.done))
      return std::nullopt;
    if (source.facts && (source.facts->rate == 0 || source.facts->channels == 0)) return std::nullopt;
    return source.facts;
  }

 private:
  bool wait_for(pa_operation* started, const bool& done) {
    std::unique_ptr<pa_operation, OperationUnref> operation(started);
    if (!operation) return false;
    return run_until([&] { return done; });
  }

  template <class Done>
  bool run_until(Done done) {
    while (!done()) {
      const auto left = deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds(0)) return false;
      const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa_mainloop_prepare(loop_.get(), int(std::min<long long>(usec, 1'000'000))) < 0) return false;
      if (pa_mainloop_poll(loop_.get()) < 0) return false;
      if (pa_mainloop_dispatch(loop_.get()) < 0) return false;
    }
    return true;
  }

  std::chrono::steady_clock::time_point deadline_;
  // Declared before the context: the context goes first.
  std::unique_ptr<pa_mainloop, MainloopFree> loop_;
  std::unique_ptr<pa_context, ContextClose> context_;
};

class PulseStream : public AudioStream {
 public:
  PulseStream(std::unique_ptr<pa_simple, SimpleFree> simple, AudioConfig config, AudioDataCallback on_data,
              AudioErrorCallback on_error)
      : simple_(std::move(simple)), config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    stopping_.store(true);
    // A read returns within one block, so the reader sees the flag soon.
    if (reader_.joinable()) reader_.join();
  }

  Result<void> play() override {
    if (reader_.joinable()) return {};
    int code = 0;
    // What the server recorded since the open is older than the start.
    (void)pa_simple_flush(simple_.get(), &code);
    try {
      reader_ = spawn_thread("pulse-reader", [this] { read_blocks(); });
    } catch (const std::system_error& e) {
      return error(e.what());
    }
    return {};
  }

 private:
  void read_blocks() {
    const std::size_t frames = std::max<std::uint32_t>(1, config_.sample_rate / 100);
    const std::size_t samples = frames * config_.channels;
    std::vector<float> floats(config_.format == AudioSampleFormat::f32 ? samples : 0);
    std::vector<std::int16_t> shorts(config_.format == AudioSampleFormat::i16 ? samples : 0);
    while (!stopping_.load()) {
      int code = 0;
      void* into = floats.empty() ? static_cast<void*>(shorts.data()) : static_cast<void*>(floats.data());
      const std::size_t bytes = floats.empty() ? shorts.size() * sizeof(std::int16_t) : floats.size() * sizeof(float);
      if (pa_simple_read(simple_.get(), into, bytes, &code) < 0) {
        // The connection is gone for good: one report, and no more reads.
        on_error_(pa_strerror(code));
        return;
      }
      if (floats.empty())
        on_data_(std::span<const std::int16_t>(shorts));
      else
        on_data_(std::span<const float>(floats));
    }
  }

  std::unique_ptr<pa_simple, SimpleFree> simple_;
  AudioConfig config_;
  AudioDataCallback on_data_;
  AudioErrorCallback on_error_;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
};

class PulseDevice : public AudioDevice {
 public:
  explicit PulseDevice(SourceFacts facts) : facts_(std::move(facts)) {}

  Result<std::string> name() override { return facts_.description.empty() ? facts_.name : facts_.description; }

  Result<std::vector<AudioConfigRange>> supported_input_configs() override {
    return std::vector<AudioConfigRange>{{facts_.channels, facts_.rate, facts_.rate, AudioSampleFormat::f32}};
  }

  Result<AudioConfig> default_input_config() override {
    return AudioConfig{facts_.channels, facts_.rate, AudioSampleFormat::f32};
  }

  Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioConfig& config, AudioDataCallback on_data,
                                                          AudioErrorCallback on_error) override {
    pa_sample_spec sample{};
    switch (config.format) {
      case AudioSampleFormat::f32: sample.format = PA_SAMPLE_FLOAT32LE; break;
      case AudioSampleFormat::i16: sample.format = PA_SAMPLE_S16LE; break;
      default: return error("sample format " + std::string(sample_format_name(config.format)) + " not offered");
    }
    sample.rate = config.sample_rate;
    sample.channels = std::uint8_t(config.channels);
    if (!pa_sample_spec_valid(&sample)) return error("the source reports an unusable sample format");
    pa_buffer_attr attr{};
    attr.maxlength = std::uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = std::uint32_t(-1);
    // 10 ms fragments: the chain sees small blocks and the buffer lags little.
    attr.fragsize = std::uint32_t(pa_usec_to_bytes(10'000, &sample));
    int code = 0;
    std::unique_ptr<pa_simple, SimpleFree> simple(pa_simple_new(
        nullptr, kClientName, PA_STREAM_RECORD, facts_.name.c_str(), "voice narration", &sample, nullptr, &attr, &code));
    if (!simple) return error(pa_strerror(code));
    return std::unique_ptr<AudioStream>(
        std::make_unique<PulseStream>(std::move(simple), config, std::move(on_data), std::move(on_error)));
  }

 private:
  SourceFacts facts_;
};

}  // namespace

std::shared_ptr<AudioDevice> PulseAudioInput::default_input_device() {
  auto facts = Query(query_timeout_).default_source();
  if (!facts) return nullptr;
  return std::make_shared<PulseDevice>(std::move(*facts));
}

}  // namespace sarvik::platform::pulse
