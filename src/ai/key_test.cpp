#include "ai/key_test.h"

#include <array>

#include <nlohmann/json.hpp>

#include "ai/commands.h"
#include "ai/endpoints.h"
#include "ai/http.h"
#include "core/http_client.h"
#include "core/json_write.h"
#include "core/utf8.h"

namespace sarvik::ai {

namespace {

enum class Auth { bearer, query_key, anthropic };

struct TestRequest {
  std::string_view id;
  std::string_view method;
  std::string_view path;
  Auth auth;
  std::string_view chat_model;  // non-empty: a one-token chat with this model
};

constexpr std::array<TestRequest, 13> kTestRequests{{
    {"yi", "GET", "/v1/models", Auth::bearer, ""},
    {"qwen", "GET", "/compatible-mode/v1/models", Auth::bearer, ""},
    {"zhipu", "GET", "/api/paas/v4/models", Auth::bearer, ""},
    {"sarvik-free", "GET", "/api/paas/v4/models", Auth::bearer, ""},
    {"openai", "GET", "/v1/models", Auth::bearer, ""},
    {"gemini", "GET", "/v1beta/models", Auth::query_key, ""},
    {"doubao", "GET", "/api/v3/models", Auth::bearer, ""},
    {"qianfan", "POST", "/v2/chat/completions", Auth::bearer, "ernie-4.0-turbo-8k"},
    {"minimax", "GET", "/v1/models", Auth::bearer, ""},
    {"deepseek", "GET", "/v1/models", Auth::bearer, ""},
    {"moonshot", "GET", "/v1/models", Auth::bearer, ""},
    {"baichuan", "GET", "/v1/models", Auth::bearer, ""},
    {"anthropic", "GET", "/v1/models", Auth::anthropic, ""},
}};

constexpr std::array<std::string_view, 6> kTestAccountPhrases{"access denied", "accessdenied", "forbidden",
                                                              "arrears",       "欠费",         "account"};
constexpr std::array<std::string_view, 5> kTestKeyPhrases{"invalid", "incorrect", "unauthorized", "authentication",
                                                          "auth"};

const TestRequest* find_test_request(std::string_view id) {
  for (const auto& r : kTestRequests)
    if (r.id == id) return &r;
  return nullptr;
}

std::string without_trailing_slashes(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

// The key as the value of a query parameter: "&", "#" or "+" in a key must
// not end it or change it.
std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The time-out bounds the whole exchange, so neither trickled headers nor a
// body that never ends keeps a test past it.
http::ClientOptions whole_exchange_within(std::chrono::milliseconds timeout) {
  http::ClientOptions options;
  options.timeout = timeout;
  options.total = timeout;
  return options;
}

// A test passes on a whole answer only: a body that never ends, is cut or is
// too large fails as the connection would, and one that is not the JSON
// object every provider answers with is no provider.
enum class Answer { whole, unreadable, not_json };
Answer check_answer(const http::Response& response) {
  if (!response.body.ok()) return Answer::unreadable;
  // Checked without building the value: the body may be 16 MiB of anything.
  const std::string& body = *response.body;
  const auto first = body.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || body[first] != '{' || !nlohmann::json::accept(body)) return Answer::not_json;
  return Answer::whole;
}

std::string status_text(std::uint16_t status) { return std::to_string(status); }

}  // namespace

std::string one_token_chat_body(std::string_view model) {
  std::string out = R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":)";
  json::append_quoted(out, model);
  out.push_back('}');
  return out;
}

Result<std::string> test_api_key(db::DbState& db, const std::string& provider_id, const std::string& api_key,
                                 std::chrono::milliseconds timeout) {
  std::string key = api_key;
  if (api_key == "builtin" && provider_id == kFreeChannelId) {
    key = builtin_free_provider().api_key;
    if (key.empty()) return error(std::string(kFreeChannelDisabledText));
  }

  http::Request request;
  Auth auth = Auth::bearer;
  if (const TestRequest* row = find_test_request(provider_id)) {
    request.method = std::string(row->method);
    request.url = provider_origin(provider_id).value_or("") + std::string(row->path);
    auth = row->auth;
    if (!row->chat_model.empty()) {
      request.body = one_token_chat_body(row->chat_model);
      request.headers.push_back({"Content-Type", "application/json"});
    }
  } else {
    SARVIK_ASSIGN_OR_RETURN(const CustomProvider found, find_custom_provider(db, provider_id));
    request.url = without_trailing_slashes(found.base_url) + "/models";
  }
  const std::string encoded_key = percent_encode(key);
  switch (auth) {
    case Auth::bearer: request.headers.push_back({"Authorization", "Bearer " + key}); break;
    case Auth::query_key: request.url += "?key=" + encoded_key; break;
    case Auth::anthropic:
      request.headers.push_back({"x-api-key", key});
      request.headers.push_back({"anthropic-version", "2023-06-01"});
      break;
  }
  // Some answers echo the request; the key never goes back to the page.
  const KeyMask mask({key, encoded_key});
  auto fail = [&](std::string text) { return error(mask(std::move(text))); };

  auto client = http::Client::create(whole_exchange_within(timeout));
  if (!client) return fail("Failed to build HTTP client: " + client.error());
  auto sent = client->send(request);
  if (!sent) return fail("Connection failed: " + sent.error());
  const http::Response& response = *sent;
  if (is_success(response.status)) {
    switch (check_answer(response)) {
      case Answer::whole: return std::string(kConnectedText);
      case Answer::unreadable: return fail("Connection failed: " + response.body.error());
      case Answer::not_json:
        return fail("连接失败 (HTTP " + status_text(response.status) + "): " + std::string(kNotJsonText));
    }
  }

  const std::string body = valid_utf8(response.body.ok() ? *response.body : std::string("<unable to read body>"));
  if (response.status == 401 || response.status == 403) {
    const std::string lower = utf8::to_lower(body);
    if (contains_any_phrase(lower, kTestAccountPhrases))
      return fail("账户或权限异常（HTTP " + status_text(response.status) + "）：" + extract_error_message(body));
    if (contains_any_phrase(lower, kTestKeyPhrases)) return error(std::string(kInvalidKeyText));
    return fail("API 验证失败（HTTP " + status_text(response.status) + "）：" + extract_error_message(body));
  }
  return fail("连接失败 (HTTP " + status_text(response.status) + "): " + body);
}

Result<std::string> validate_custom_api(const std::string& base_url, const std::string& api_key,
                                        const std::optional<std::string>& model, std::chrono::milliseconds timeout) {
  const KeyMask mask({api_key});
  auto fail = [&](std::string text) { return error(mask(std::move(text))); };
  auto client = http::Client::create(whole_exchange_within(timeout));
  if (!client) return fail("创建 HTTP 客户端失败: " + client.error());
  const std::string model_name = model.value_or("gpt-3.5-turbo");
  // Always appended, so an address that already names the endpoint shows up
  // as the 404 that explains what the base address must be.
  const http::Request request{"POST",
                              without_trailing_slashes(base_url) + "/chat/completions",
                              {{"Authorization", "Bearer " + api_key}, {"Content-Type", "application/json"}},
                              one_token_chat_body(model_name)};
  auto sent = client->send(request);
  if (!sent) return fail("网络请求失败: " + sent.error());
  const http::Response& response = *sent;
  if (is_success(response.status)) {
    switch (check_answer(response)) {
      case Answer::whole: return std::string(kConnectedText);
      case Answer::unreadable: return fail("网络请求失败: " + response.body.error());
      case Answer::not_json:
        return fail("服务器返回异常内容（HTTP " + status_text(response.status) + "）：" + std::string(kNotJsonText) +
                    "，请检查 API 地址是否正确");
    }
  }
  const std::uint16_t status = response.status;
  if (status == 400 || status == 401 || status == 403 || status == 404) {
    const std::string body = response.body.ok() ? *response.body : std::string();
    if (auto known = describe_known_error(status, body, model_name)) return fail(std::move(*known));
    return fail("API 验证失败（HTTP " + status_text(status) + "）：" + extract_error_message(body));
  }
  return error("服务器返回异常状态码 " + status_text(status) + "，请检查 API 地址是否正确");
}

}  // namespace sarvik::ai
