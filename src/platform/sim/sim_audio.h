#pragma once
// The simulated microphone: a scripted default device whose stream delivers
// generated samples or a WAV file in 10 ms blocks on a thread of its own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/sim/wav_file.h"

namespace sarvik::platform {

struct SimAudioSource {
  // Channel `channel` of frame `frame`, about [-1, 1]; absent: silence.
  std::function<float(std::uint64_t frame, std::uint16_t channel)> generator;
  // Played from its start, then silence. Its samples are taken as they are,
  // whatever the stream's rate; stream channel c reads file channel c modulo
  // the file's channel count.
  std::shared_ptr<const WavAudio> wav;
  // Paced: one block every 10 ms of real time. Unpaced: blocks as fast as
  // the callback takes them (give such a source a frame limit).
  bool paced = true;
  // Delivery ends after this many frames; the stream stays open.
  std::optional<std::uint64_t> frame_limit;
};

struct SimAudioDevice {
  std::optional<std::string> name = std::string("Sim Microphone");  // absent: unreadable
  std::vector<AudioConfigRange> ranges{{1, 8000, 48000, AudioSampleFormat::f32}};
  std::optional<std::string> ranges_error;
  AudioConfig default_config{1, 48000, AudioSampleFormat::f32};
  std::optional<std::string> default_config_error;
  // Asked for every open; an answer fails that open with the text.
  std::function<std::optional<std::string>(const AudioConfig&)> open_error;
  // An open that takes this long (real time) before it answers.
  std::chrono::milliseconds open_delay{0};
  std::optional<std::string> start_error;
  // After this many frames the error callback gets the text once and
  // delivery ends, as from a device that went away.
  std::optional<std::uint64_t> stream_error_after_frames;
  std::string stream_error = "device lost";
  SimAudioSource source;
};

// One device for a WAV file: its rate and channel count at F32, the file
// played in real time, then silence. A file that can't be read gives a
// device whose every open fails with the reading error.
SimAudioDevice sim_audio_device_for_wav(const std::filesystem::path& path);

class SimAudioInput : public AudioInput {
 public:
  std::shared_ptr<AudioDevice> default_input_device() override;

  // Absent: no default input device.
  void set_device(std::optional<SimAudioDevice> device);
  // Opens so far, with the configuration each asked for.
  std::vector<AudioConfig> opened() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<AudioConfig> opened;
  };
  mutable std::mutex mutex_;
  std::optional<SimAudioDevice> device_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace sarvik::platform
