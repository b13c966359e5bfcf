#include "platform/sim/sim_audio.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

#include "core/guard.h"

namespace sarvik::platform {

namespace {

float source_sample(const SimAudioSource& source, std::uint64_t frame, std::uint16_t channel) {
  if (source.wav) {
    const WavAudio& wav = *source.wav;
    const std::uint64_t at = frame * wav.channels + channel % wav.channels;
    return at < wav.samples.size() ? wav.samples[at] : 0.0f;
  }
  return source.generator ? source.generator(frame, channel) : 0.0f;
}

class SimAudioStream : public AudioStream {
 public:
  SimAudioStream(SimAudioDevice device, AudioConfig config, AudioDataCallback on_data, AudioErrorCallback on_error)
      : device_(std::move(device)), config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~SimAudioStream() override {
    {
      std::lock_guard<std::mutex> held(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  Result<void> play() override {
    if (device_.start_error) return error(*device_.start_error);
    if (thread_.joinable()) return {};
    try {
      thread_ = spawn_thread("sim-audio", [this] { deliver(); });
    } catch (const std::system_error& e) {
      return error(e.what());
    }
    return {};
  }

 private:
  void deliver() {
    const std::uint64_t block_frames = std::max<std::uint32_t>(1, config_.sample_rate / 100);
    const auto block_time = std::chrono::milliseconds(10);
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> floats;
    std::vector<std::int16_t> i16;
    std::vector<std::uint16_t> u16;
    std::uint64_t frame = 0;
    for (std::uint64_t block = 1;; ++block) {
      if (device_.source.paced) {
        std::unique_lock<std::mutex> held(mutex_);
        if (wake_.wait_until(held, start + block * block_time, [&] { return stopping_; })) return;
      } else {
        std::lock_guard<std::mutex> held(mutex_);
        if (stopping_) return;
      }
      std::uint64_t frames = block_frames;
      if (device_.source.frame_limit) frames = std::min(frames, *device_.source.frame_limit - frame);
      if (device_.stream_error_after_frames) {
        if (frame >= *device_.stream_error_after_frames) {
          on_error_(device_.stream_error);
          return;
        }
        frames = std::min(frames, *device_.stream_error_after_frames - frame);
      }
      if (frames == 0) return;
      floats.clear();
      for (std::uint64_t f = 0; f < frames; ++f)
        for (std::uint16_t c = 0; c < config_.channels; ++c)
          floats.push_back(std::clamp(source_sample(device_.source, frame + f, c), -1.0f, 1.0f));
      frame += frames;
      switch (config_.format) {
        case AudioSampleFormat::i16:
          i16.clear();
          for (float v : floats) i16.push_back(std::int16_t(v * 32767.0f));
          on_data_(std::span<const std::int16_t>(i16));
          break;
        case AudioSampleFormat::u16:
          u16.clear();
          for (float v : floats) u16.push_back(std::uint16_t(std::int32_t(v * 32767.0f) + 32768));
          on_data_(std::span<const std::uint16_t>(u16));
          break;
        default: on_data_(std::span<const float>(floats)); break;
      }
    }
  }

  SimAudioDevice device_;
  AudioConfig config_;
  AudioDataCallback on_data_;
  AudioErrorCallback on_error_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

class SimDevice : public AudioDevice {
 public:
  SimDevice(SimAudioDevice device, std::function<void(const AudioConfig&)> record)
      : device_(std::move(device)), record_(std::move(record)) {}

  Result<std::string> name() override {
    if (!device_.name) return error("the device gives no name");
    return *device_.name;
  }

  Result<std::vector<AudioConfigRange>> supported_input_configs() override {
    if (device_.ranges_error) return error(*device_.ranges_error);
    return device_.ranges;
  }

  Result<AudioConfig> default_input_config() override {
    if (device_.default_config_error) return error(*device_.default_config_error);
    return device_.default_config;
  }

  Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioConfig& config, AudioDataCallback on_data,
                                                          AudioErrorCallback on_error) override {
    if (device_.open_delay.count() > 0) std::this_thread::sleep_for(device_.open_delay);
    record_(config);
    if (config.format != AudioSampleFormat::f32 && config.format != AudioSampleFormat::i16 &&
        config.format != AudioSampleFormat::u16)
      return error("the stream format is not supported");
    if (device_.open_error)
      if (auto text = device_.open_error(config)) return error(*text);
    return std::unique_ptr<AudioStream>(
        std::make_unique<SimAudioStream>(device_, config, std::move(on_data), std::move(on_error)));
  }

 private:
  SimAudioDevice device_;
  std::function<void(const AudioConfig&)> record_;
};

}  // namespace

SimAudioDevice sim_audio_device_for_wav(const std::filesystem::path& path) {
  SimAudioDevice device;
  auto wav = read_wav(path);
  if (!wav) {
    device.open_error = [text = wav.error()](const AudioConfig&) { return std::optional<std::string>(text); };
    return device;
  }
  const AudioConfig config{wav->channels, wav->sample_rate, AudioSampleFormat::f32};
  device.ranges = {{config.channels, config.sample_rate, config.sample_rate, config.format}};
  device.default_config = config;
  device.source.wav = std::make_shared<const WavAudio>(std::move(wav).value());
  return device;
}

std::shared_ptr<AudioDevice> SimAudioInput::default_input_device() {
  std::lock_guard<std::mutex> held(mutex_);
  if (!device_) return nullptr;
  return std::make_shared<SimDevice>(*device_, [shared = shared_](const AudioConfig& config) {
    std::lock_guard<std::mutex> held(shared->mutex);
    shared->opened.push_back(config);
  });
}

void SimAudioInput::set_device(std::optional<SimAudioDevice> device) {
  std::lock_guard<std::mutex> held(mutex_);
  device_ = std::move(device);
}

std::vector<AudioConfig> SimAudioInput::opened() const {
  std::lock_guard<std::mutex> held(shared_->mutex);
  return shared_->opened;
}

}  // namespace sarvik::platform
