#include "voice/voice_buffers.h"

#include "core/logs.h"

namespace sarvik::voice {

bool append_voice_pcm(VoiceBuffer& buffer, std::span<const std::uint8_t> bytes, std::string_view recording_id) {
  // Ids come from the page: a line break in one must not start a forged log line.
  if (buffer.pcm.size() + bytes.size() > kVoiceBufferCapBytes) {
    debug_log("[VOICE] buffer limit reached for " + one_line(recording_id) + ", dropping " +
              std::to_string(bytes.size()) + " bytes");
    return false;
  }
  buffer.pcm.insert(buffer.pcm.end(), bytes.begin(), bytes.end());
  const std::uint64_t length = buffer.pcm.size();
  const std::uint64_t mark = length / kProgressStepBytes;
  if (mark <= buffer.progress_mark) return true;
  buffer.progress_mark = mark;
  const std::uint64_t seconds = (length / 2) * 1000 / buffer.sample_rate / 1000;
  debug_log("[VOICE] capture " + one_line(recording_id) + ": " + std::to_string(seconds) + "s / " +
            std::to_string(length / 1024) + " KB");
  return true;
}

}  // namespace sarvik::voice
