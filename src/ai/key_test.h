#pragma once
// The settings page's checks of a key before it is saved: one request to the
// provider and a short verdict, "连接成功" or the reason in the user's words.
// Nothing is stored and nothing is retried.

#include <chrono>
#include <optional>
#include <string>

#include "core/result.h"
#include "db/database.h"

namespace sarvik::ai {

inline constexpr std::string_view kConnectedText = "连接成功";
// Why a 2xx answer whose body is not a JSON object fails a test.
inline constexpr std::string_view kNotJsonText = "回答不是 JSON";
inline constexpr std::chrono::milliseconds kKeyTestTimeout = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kCustomApiTimeout = std::chrono::seconds(60);

// Both tests succeed only on a 2xx answer whose whole body, a JSON object of
// at most 16 MiB, arrived within the time-out, which bounds the whole
// exchange.
//
// A built-in provider's fixed request (mostly its model list), or a listed
// custom provider's "/models". `db` is read only for custom ids, and its
// lock is let go before anything is sent.
Result<std::string> test_api_key(db::DbState& db, const std::string& provider_id, const std::string& api_key,
                                 std::chrono::milliseconds timeout = kKeyTestTimeout);

// A one-token chat request to a provider not stored yet.
Result<std::string> validate_custom_api(const std::string& base_url, const std::string& api_key,
                                        const std::optional<std::string>& model,
                                        std::chrono::milliseconds timeout = kCustomApiTimeout);

// The one-token chat body, keys in sorted order.
std::string one_token_chat_body(std::string_view model);

}  // namespace sarvik::ai
