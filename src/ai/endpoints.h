#pragma once
// Where the built-in providers live, and the test-mode redirection of those
// addresses to a local stub.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/http_client.h"
#include "core/result.h"

namespace sarvik::ai {

// The Zhipu open platform's API host, shared by `zhipu` and the free channel.
inline constexpr std::string_view kZhipuApiHost = "open.bigmodel.cn";

struct ProviderOrigin {
  std::string_view id;      // a built-in provider id, as the settings use it
  std::string_view origin;  // "https://host", without a trailing slash
};

// One https origin per built-in provider id.
std::span<const ProviderOrigin> builtin_provider_origins();

// The origin of a built-in provider id; nothing for a custom provider.
std::optional<std::string> provider_origin(std::string_view id);

// The free channel's full chat endpoint (its base_url ends in it already).
std::string free_channel_chat_url();

// Names the variable that test mode reads at start-up.
inline constexpr const char* kTestEndpointsEnv = "SARVIK_TEST_ENDPOINTS";

// A JSON object of URL prefix → replacement, e.g.
// {"https://open.bigmodel.cn": "http://127.0.0.1:8080/zhipu"}.
Result<http::UrlRewrites> parse_test_endpoints(std::string_view json_text);

// Start-up: in test mode, installs the rewrites named by SARVIK_TEST_ENDPOINTS
// (when set) into the HTTP client; outside test mode it changes nothing, so a
// stray variable can never send a user's keys elsewhere.
Result<void> install_test_endpoints(bool test_mode);

}  // namespace sarvik::ai
