#include "platform/sim/wav_file.h"

#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace sarvik::platform {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

Result<WavAudio> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return error("cannot open WAV file " + path.string());
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string bad = "not a 16-bit or float WAV file: " + path.string();
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return error(bad);

  std::uint16_t format = 0;
  std::uint16_t bits = 0;
  WavAudio wav;
  const std::uint8_t* data = nullptr;
  std::size_t data_len = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint8_t* chunk = bytes.data() + at;
    // A writer that streams may leave the length at its maximum: take what is there.
    const std::size_t len = std::min<std::size_t>(le32(chunk + 4), bytes.size() - at - 8);
    if (std::memcmp(chunk, "fmt ", 4) == 0 && len >= 16) {
      format = le16(chunk + 8);
      wav.channels = le16(chunk + 10);
      wav.sample_rate = le32(chunk + 12);
      bits = le16(chunk + 22);
      if (format == kFormatExtensible && len >= 26) format = le16(chunk + 8 + 24);
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      data = chunk + 8;
      data_len = len;
    }
    at += 8 + len + (len & 1);
  }
  const bool pcm16 = format == kFormatPcm && bits == 16;
  const bool float32 = format == kFormatFloat && bits == 32;
  if (!data || wav.channels == 0 || wav.sample_rate == 0 || !(pcm16 || float32)) return error(bad);

  if (pcm16) {
    wav.samples.reserve(data_len / 2);
    for (std::size_t i = 0; i + 2 <= data_len; i += 2)
      wav.samples.push_back(float(std::int16_t(le16(data + i))) / 32768.0f);
  } else {
    wav.samples.reserve(data_len / 4);
    for (std::size_t i = 0; i + 4 <= data_len; i += 4) wav.samples.push_back(std::bit_cast<float>(le32(data + i)));
  }
  return wav;
}

}  // namespace sarvik::platform
