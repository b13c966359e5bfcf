#include "core/base64.h"

#include <array>

namespace sarvik::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> make_table() {
  std::array<int, 256> table{};
  for (auto& t : table) t = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kTable = make_table();

// Writes straight into the room made for it: this encodes every picture the
// editor shows, a few hundred megabytes for a long recording.
void encode_into(char* out, const unsigned char* data, std::size_t n) {
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const std::uint32_t chunk = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *out++ = kAlphabet[(chunk >> 18) & 63];
    *out++ = kAlphabet[(chunk >> 12) & 63];
    *out++ = kAlphabet[(chunk >> 6) & 63];
    *out++ = kAlphabet[chunk & 63];
  }
  if (const std::size_t rest = n - i; rest > 0) {
    std::uint32_t chunk = data[i] << 16;
    if (rest == 2) chunk |= data[i + 1] << 8;
    *out++ = kAlphabet[(chunk >> 18) & 63];
    *out++ = kAlphabet[(chunk >> 12) & 63];
    *out++ = rest == 2 ? kAlphabet[(chunk >> 6) & 63] : '=';
    *out++ = '=';
  }
}

std::string encode_bytes(const unsigned char* data, std::size_t n) {
  std::string out(encoded_size(n), '\0');
  encode_into(out.data(), data, n);
  return out;
}

}  // namespace

std::string encode(std::string_view bytes) {
  return encode_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string encode(const std::vector<std::uint8_t>& bytes) { return encode_bytes(bytes.data(), bytes.size()); }

void append_encoded(std::string& out, std::string_view bytes) {
  const std::size_t at = out.size();
  out.resize(at + encoded_size(bytes.size()));
  encode_into(out.data() + at, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  const std::size_t n = text.size();
  // A symbol outside the alphabet is reported first, wherever it stands: it is
  // the more useful message for a data-URL prefix or stray whitespace.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool pad_place = c == '=' && n % 4 == 0 && i + 2 >= n && (i + 1 == n || text[n - 1] == '=');
    if (pad_place) {
      ++padding;
    } else if (kTable[c] < 0 || padding > 0) {
      return error("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
    }
  }
  if (n % 4 == 1) return error("Invalid input length.");
  if (n % 4 != 0) return error("Invalid padding");

  std::vector<std::uint8_t> out;
  out.reserve(n / 4 * 3);
  for (std::size_t i = 0; i < n; i += 4) {
    std::uint32_t chunk = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const int sextet = kTable[static_cast<unsigned char>(text[i + j])];
      chunk = (chunk << 6) | static_cast<std::uint32_t>(sextet < 0 ? 0 : sextet);
    }
    const std::size_t group_padding = i + 4 == n ? padding : 0;
    out.push_back(static_cast<std::uint8_t>(chunk >> 16));
    if (group_padding < 2) out.push_back(static_cast<std::uint8_t>(chunk >> 8));
    if (group_padding < 1) out.push_back(static_cast<std::uint8_t>(chunk));
    // The bits a padded group leaves unused must be zero, or two texts would
    // decode to the same bytes.
    const std::uint32_t unused = group_padding == 2 ? (chunk & 0xFFFF) : group_padding == 1 ? (chunk & 0xFF) : 0;
    if (unused != 0) {
      const std::size_t last = i + 3 - group_padding;
      return error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) + ", offset " +
                   std::to_string(last) + ".");
    }
  }
  return out;
}

}  // namespace sarvik::base64
