#pragma once
// The speech-transcription client: one WAV piece of narration in, its text
// out, through the Zhipu open platform's transcription service. It sends hot
// words that bias recognition towards desktop vocabulary, retries transport
// failures and plain rate limiting, switches to the free channel's second key
// when the key in use is out of quota, and asks again without hot words when
// the answer comes back mostly in Latin letters. Every call blocks; it runs on
// the transcription job's thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "core/result.h"

namespace sarvik::voice {

inline constexpr std::size_t MAX_HOTWORDS = 100;
inline constexpr std::string_view kAsrModel = "glm-asr-2512";
inline constexpr std::string_view kAsrPath = "/api/paas/v4/audio/transcriptions";
inline constexpr int kAsrAttempts = 4;
// Below this share of Chinese characters among Chinese and Latin letters an
// answer counts as English and is asked again without hot words.
inline constexpr float kEnglishChineseShare = 0.2f;

extern const std::array<std::string_view, 92> BUILTIN_HOTWORDS;

// The user's words first, then the built-in terms; trimmed, blanks and exact
// repeats skipped, at most MAX_HOTWORDS.
std::vector<std::string> build_hotwords(std::span<const std::string> user_words);

// "https://" + the Zhipu API host + the transcription path; test mode's URL
// rewrites apply to it like to every request.
std::string transcription_url();

struct TranscribeOptions {
  std::string endpoint;  // empty: transcription_url()
  // Bounds the whole of each attempt: connection, upload and answer.
  std::chrono::milliseconds timeout = std::chrono::seconds(90);
  // The waits between attempts; empty: real sleeps that end on `cancel`.
  http::Sleeper sleep;
  const http::CancelFlag* cancel = &http::cancel_requested;
  // The key tried after an exhausted or rate-limited one; nothing: the free
  // channel's second key, when the pool has one.
  std::optional<std::string> fallback_key;
  // Where the key-switch line goes; empty: the debug log.
  std::function<void(std::string_view)> log;
};

struct MultipartBody {
  std::string boundary;
  std::string bytes;
};

// The request body: "model", "file", then "hotwords" (when any) and
// "prompt" (when not blank), under a boundary found in none of them.
Result<MultipartBody> build_transcription_body(std::span<const std::uint8_t> wav, std::span<const std::string> hotwords,
                                               std::string_view prompt);

// One key, up to four attempts with waits of 3, 6 and 12 s.
Result<std::string> transcribe_request(std::string_view key, std::span<const std::uint8_t> wav,
                                       std::span<const std::string> hotwords, std::string_view prompt,
                                       const TranscribeOptions& options = {});

// transcribe_request, and once more with the fallback key after an error
// that carries "HTTP 429" when that key differs from `key`.
Result<std::string> transcribe_with_fallback_key(std::string_view key, std::span<const std::uint8_t> wav,
                                                 std::span<const std::string> hotwords, std::string_view prompt,
                                                 const TranscribeOptions& options = {});

// The text of one piece (trimmed, possibly empty), re-asked without hot
// words and prompt when it reads as English.
Result<std::string> transcribe_chunk(std::string_view key, std::span<const std::uint8_t> wav,
                                     std::span<const std::string> hotwords, std::string_view prompt,
                                     const TranscribeOptions& options = {});

// True when a text with at least one Latin letter has no Chinese character
// or a Chinese share below kEnglishChineseShare.
bool reads_as_english(std::string_view text);

// The provider's message out of an error body, else its first 200 characters.
std::string extract_asr_error_message(std::string_view body);

// "ASR 响应解析失败：{failure}（body: {first 200 characters}）".
std::string asr_parse_error(std::string_view body, std::string_view failure);

}  // namespace sarvik::voice
