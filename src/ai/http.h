#pragma once
// The one chat-completion client of every model job: the OpenAI-style
// request to any provider, five attempts for send failures and rate limits,
// the free channel's key pool, and the user's texts for a provider's errors.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/providers.h"
#include "core/http_client.h"
#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::ai {

inline constexpr std::string_view kFreeChannelId = "sarvik-free";

// The answer for the free channel when this installation has no key pool.
inline constexpr std::string_view kFreeChannelDisabledText =
    "免费通道未启用：此版本没有配置内置 Key，请在「设置 → AI」里配置自己的 AI Key";

struct ChatMessage {
  std::string role;            // "system" or "user"
  json::OrderedValue content;  // a string, or an array of text and image parts, passed on untouched
};

// The request body: exactly these four keys, in this order.
struct ChatRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::uint32_t max_tokens = 0;
  float temperature = 0.3f;
};

std::string serialize_chat_request(const ChatRequest& request);

// The read part of a successful answer; every other key is ignored.
struct ChoiceMessage {
  std::string content;
};
struct Choice {
  ChoiceMessage message;
};
struct ChatResponse {
  std::vector<Choice> choices;
};

Result<ChatResponse> read_chat_response(std::string_view body);

// Substrings of the lowercased answer body, tested in this order of groups.
inline constexpr std::array<std::string_view, 19> kModelErrorPhrases{"model not found",
                                                                     "model does not exist",
                                                                     "model not exist",
                                                                     "modelerror",
                                                                     "not supported",
                                                                     "no such model",
                                                                     "access to model denied",
                                                                     "accessdenied",
                                                                     "unpurchased",
                                                                     "not purchased",
                                                                     "not eligible",
                                                                     "model access denied",
                                                                     "model permission",
                                                                     "not allowed to access model",
                                                                     "model unavailable",
                                                                     "does not exist",
                                                                     "not_found_error",
                                                                     "模型不存在",
                                                                     "do not have access"};
inline constexpr std::array<std::string_view, 9> kKeyErrorPhrases{
    "invalid api key", "invalid api-key", "incorrect api key", "incorrect api-key", "api key not valid",
    "invalid key",     "autherror",       "authentication",    "unauthorized"};
inline constexpr std::array<std::string_view, 8> kAccountErrorPhrases{
    "access denied", "forbidden", "arrears", "欠费", "quota", "account", "被禁用", "insufficient"};

template <std::size_t N>
bool contains_any_phrase(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

struct ChatOptions {
  // Bounds each attempt until the answer arrives, and again its body.
  std::chrono::milliseconds timeout = std::chrono::seconds(120);
  // The waits between attempts; empty: real sleeps that end on `cancel`.
  http::Sleeper sleep;
  // Raised, the call ends within 100 ms with "HTTP request failed: request cancelled".
  const http::CancelFlag* cancel = &http::cancel_requested;
  // Where the key-rotation line goes; empty: the debug log.
  std::function<void(std::string_view)> log;
  // The end of the whole job: no attempt, wait or transfer goes past it, and
  // none starts after it.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// The first choice's content exactly as received, or the user's error text.
// Blocks for as long as the attempts take (up to five time-outs and 45 s of
// waits), so it runs on the blocking pool or a thread of its own.
Result<std::string> chat_completion(const AiConfig& config, std::vector<ChatMessage> messages, std::uint32_t max_tokens,
                                    const ChatOptions& options = {});

// base_url without its trailing slashes, plus "/chat/completions" unless it
// already ends so.
std::string chat_completions_url(std::string_view base_url);

inline constexpr std::string_view kInvalidKeyText = "API Key 无效，请检查后重试";

// A failed answer as the user's message: phrases first, then the status. A
// 429 names the free channel's crowding only when the free channel answered;
// from the user's own provider it is that provider's limit.
std::string describe_ai_error(std::uint16_t status, std::string_view body, std::string_view model,
                              bool free_channel = false);
// The message of the phrase tables (model, key, account, in that order) or
// of a 404; nothing when none of them applies.
std::optional<std::string> describe_known_error(std::uint16_t status, std::string_view body, std::string_view model);

// Keys this short are not worth hiding and would blank out ordinary words.
inline constexpr std::size_t kShortestMaskedKey = 8;

// Every key that was or may be sent becomes "***" in a text for the user.
class KeyMask {
 public:
  explicit KeyMask(const std::vector<std::string>& keys);
  std::string operator()(std::string text) const;

 private:
  std::vector<std::string> keys_;  // longest first, so no key is half-hidden by a shorter one
};

// `s`, or its repair when it is not valid UTF-8 (a body can be anything).
std::string valid_utf8(std::string_view s);

// The provider's own message out of an answer body, else its first 200 characters.
std::string extract_error_message(std::string_view body);

// The free channel's keys, in their fixed order (empty without a pool).
std::vector<std::string> builtin_key_pool();
// Start-up installs the pool it read; nothing else changes it.
void set_builtin_key_pool(std::vector<std::string> keys);

// One user message with `content`, 8192 tokens; for the blocking pool.
Result<std::string> run_chat_blocking(AiConfig config, json::OrderedValue content, const ChatOptions& options = {});

}  // namespace sarvik::ai
