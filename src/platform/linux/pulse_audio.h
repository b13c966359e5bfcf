#pragma once
// Audio input through PulseAudio: the server's default source, asked for by
// the asynchronous API with a short time-out, and read through the simple
// API in 10 ms blocks on a reader thread of the stream's own. The server
// converts to the format asked for, so the source offers one configuration:
// its native rate and channel count as F32.

#include <chrono>
#include <memory>

#include "platform/audio.h"

namespace sarvik::platform::pulse {

class PulseAudioInput : public AudioInput {
 public:
  explicit PulseAudioInput(std::chrono::milliseconds query_timeout = std::chrono::milliseconds(3000))
      : query_timeout_(query_timeout) {}
  // Absent when no server answers in time or it has no default source. The
  // server is found as libpulse finds it ($PULSE_SERVER, the user's runtime
  // folder); none is ever spawned.
  std::shared_ptr<AudioDevice> default_input_device() override;

 private:
  std::chrono::milliseconds query_timeout_;
};

}  // namespace sarvik::platform::pulse
