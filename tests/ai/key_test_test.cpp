#include "ai/key_test.h"

#include <gtest/gtest.h>

#include "ai/commands.h"
#include "ai/endpoints.h"
#include "provider_settings_fixture.h"
#include "support/stub_server.h"

namespace sarvik::ai {
namespace {

using sarvik::testing::StubReply;
using sarvik::testing::StubRequest;
using sarvik::testing::StubServer;
using testing::kPoolKey1;

constexpr auto kShort = std::chrono::milliseconds(200);

// Every built-in origin aimed at one stub, as test mode does.
class KeyTestTest : public testing::ProviderSettingsTest {
 protected:
  KeyTestTest() {
    http::UrlRewrites rewrites;
    for (const auto& o : builtin_provider_origins()) rewrites.add(std::string(o.origin), stub_.url());
    http::set_url_rewrites(std::move(rewrites));
  }
  ~KeyTestTest() override { http::set_url_rewrites({}); }

  StubRequest only_request() {
    const auto seen = stub_.requests();
    EXPECT_EQ(seen.size(), 1u);
    return seen.empty() ? StubRequest{} : seen.front();
  }

  StubServer stub_;
};

TEST_F(KeyTestTest, EachProviderGetsItsOwnRequest) {
  struct Case {
    std::string id;
    std::string method;
    std::string path;
    bool bearer;
    bool anthropic_headers;
  };
  const Case cases[] = {
      {"yi", "GET", "/v1/models", true, false},
      {"qwen", "GET", "/compatible-mode/v1/models", true, false},
      {"zhipu", "GET", "/api/paas/v4/models", true, false},
      {"sarvik-free", "GET", "/api/paas/v4/models", true, false},
      {"openai", "GET", "/v1/models", true, false},
      {"gemini", "GET", "/v1beta/models", false, false},
      {"doubao", "GET", "/api/v3/models", true, false},
      {"qianfan", "POST", "/v2/chat/completions", true, false},
      {"minimax", "GET", "/v1/models", true, false},
      {"deepseek", "GET", "/v1/models", true, false},
      {"moonshot", "GET", "/v1/models", true, false},
      {"baichuan", "GET", "/v1/models", true, false},
      {"anthropic", "GET", "/v1/models", false, true},
  };
  const std::string key = "sk-test-12345678";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    stub_.push(200, "{}");
    EXPECT_EQ(test_api_key(db_, c.id, key).value(), "连接成功");
    const StubRequest seen = stub_.requests().back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.query, c.id == "gemini" ? "key=" + key : "");
    EXPECT_EQ(seen.header("Authorization"), c.bearer ? std::optional<std::string>("Bearer " + key) : std::nullopt);
    EXPECT_EQ(seen.header("x-api-key"), c.anthropic_headers ? std::optional<std::string>(key) : std::nullopt);
    EXPECT_EQ(seen.header("anthropic-version"),
              c.anthropic_headers ? std::optional<std::string>("2023-06-01") : std::nullopt);
    if (c.id == "qianfan") {
      EXPECT_EQ(seen.body,
                R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":"ernie-4.0-turbo-8k"})");
      EXPECT_EQ(seen.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(seen.body, "");
    }
  }
  EXPECT_EQ(stub_.request_count(), std::size(cases));
}

TEST_F(KeyTestTest, WhichKeyIsSent) {
  struct Case {
    std::string id;
    std::string given;
    std::string sent;
  };
  const Case cases[] = {
      {"sarvik-free", "builtin", kPoolKey1},
      {"sarvik-free", "sk-mine-12345678", "sk-mine-12345678"},
      {"zhipu", "builtin", "builtin"},
      {"openai", "", ""},
  };
  for (const auto& c : cases) {
    stub_.push(200, "{}");
    EXPECT_TRUE(test_api_key(db_, c.id, c.given).ok());
    // A header value's trailing blank is not part of it on the wire.
    const std::string want = c.sent.empty() ? "Bearer" : "Bearer " + c.sent;
    EXPECT_EQ(stub_.requests().back().header("Authorization"), want) << c.id << " " << c.given;
  }
  // Without a pool the free channel has no key to test, and says so.
  set_builtin_key_pool({});
  const auto before = stub_.request_count();
  EXPECT_EQ(test_api_key(db_, "sarvik-free", "builtin").error(), kFreeChannelDisabledText);
  EXPECT_EQ(stub_.request_count(), before);
}

TEST_F(KeyTestTest, GeminiKeyTravelsWholeInTheQuery) {
  stub_.push(200, "{}");
  ASSERT_TRUE(test_api_key(db_, "gemini", "AIza+k&ey=1#frag/x").ok());
  EXPECT_EQ(only_request().query, "key=AIza%2Bk%26ey%3D1%23frag%2Fx");
}

TEST_F(KeyTestTest, CustomProvidersAreLookedUp) {
  ASSERT_TRUE(add_custom_provider(db_, {"custom_1", "Mine", stub_.url("/api/v1//"), {"m"}}, "").ok());
  stub_.push(200, "{}");
  EXPECT_EQ(test_api_key(db_, "custom_1", "sk-custom-1234").value(), "连接成功");
  const StubRequest seen = only_request();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.path, "/api/v1/models");
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-custom-1234");

  // Built-in ids match only as spelled; anything else must be listed.
  for (const std::string id : {"OpenAI", "custom_2"})
    EXPECT_EQ(test_api_key(db_, id, "k").error(),
              "Unknown provider: " + id + " (Custom provider not found: " + id + ")");
  poison();
  EXPECT_EQ(test_api_key(db_, "custom_1", "k").error(),
            "Unknown provider: custom_1 (poisoned lock: another task failed inside)");
  EXPECT_EQ(stub_.request_count(), 1u);
}

TEST_F(KeyTestTest, TestVerdicts) {
  struct Case {
    int status;
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {200, R"({"data":[]})", "连接成功"},
      // Success needs the JSON object every provider answers with.
      {204, "", "连接失败 (HTTP 204): 回答不是 JSON"},
      {200, "<html>login</html>", "连接失败 (HTTP 200): 回答不是 JSON"},
      {200, R"({"data":[)", "连接失败 (HTTP 200): 回答不是 JSON"},
      {200, "[1]", "连接失败 (HTTP 200): 回答不是 JSON"},
      {200, std::string(17 << 20, ' '), "Connection failed: the body is larger than 16 MiB"},
      {401, R"({"error":{"message":"invalid key for this account"}})",
       "账户或权限异常（HTTP 401）：invalid key for this account"},
      {401, "Unauthorized", "API Key 无效，请检查后重试"},
      {403, R"({"message":"Region blocked"})", "API 验证失败（HTTP 403）：Region blocked"},
      {401, "", "API 验证失败（HTTP 401）："},
      {403, "账户欠费", "账户或权限异常（HTTP 403）：账户欠费"},
      {404, "no route", "连接失败 (HTTP 404): no route"},
      {500, R"({"error":"boom"})", R"(连接失败 (HTTP 500): {"error":"boom"})"},
      {429, "slow down", "连接失败 (HTTP 429): slow down"},
  };
  for (const auto& c : cases) {
    stub_.push(c.status, c.body);
    auto got = test_api_key(db_, "openai", "sk-verdict-1234");
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.status << " " << c.body;
  }
}

TEST_F(KeyTestTest, KeysNeverComeBackInTheAnswer) {
  const std::string key = "sk-echoed-12345678";
  stub_.push(500, "bad key " + key);
  EXPECT_EQ(test_api_key(db_, "openai", key).error(), "连接失败 (HTTP 500): bad key ***");
  stub_.push(400, R"({"error":{"message":"key sk-echoed-12345678 has no quota"}})");
  EXPECT_EQ(validate_custom_api(stub_.url(), key, "m").error(), "账户或权限异常（HTTP 400）：key *** has no quota");
  // A control character in a key is refused before sending, naming the header.
  auto refused = test_api_key(db_, "openai", "sk-line\r\nX-Evil: 1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Connection failed: ", 0), 0u);
  EXPECT_NE(refused.error().find("Authorization"), std::string::npos) << refused.error();
  EXPECT_EQ(stub_.request_count(), 2u);
}

TEST_F(KeyTestTest, CustomApiRequestAndVerdicts) {
  stub_.push(200, "{}");
  EXPECT_EQ(validate_custom_api(stub_.url("/base/"), "sk-custom-1234", std::nullopt).value(), "连接成功");
  StubRequest seen = only_request();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/base/chat/completions");
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-custom-1234");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.body, R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":"gpt-3.5-turbo"})");

  struct Case {
    std::string base_path;
    std::optional<std::string> model;
    int status;
    std::string body;
    std::string want;
    std::string path;  // where the request went; empty: not checked
  };
  const std::string not_found_text =
      "接口地址或路径错误（HTTP 404），请检查 base_url 是否填写正确（应为基础地址，不含 /chat/completions）";
  const Case cases[] = {
      {"/v1", "m", 200, "ok", "服务器返回异常内容（HTTP 200）：回答不是 JSON，请检查 API 地址是否正确", ""},
      {"/v1", "m", 200, std::string(17 << 20, ' '), "网络请求失败: the body is larger than 16 MiB", ""},
      {"/v1", std::nullopt, 404, R"({"error":{"message":"The model does not exist"}})",
       "模型错误：gpt-3.5-turbo——The model does not exist", ""},
      {"/v1", std::string(""), 400, R"({"message":"model not found"})", "模型错误：——model not found", ""},
      {"/v1/chat/completions", "m", 404, "nothing here", not_found_text, "/v1/chat/completions/chat/completions"},
      {"/v1", "m", 401, "Invalid API key given", "API Key 无效，请检查后重试", ""},
      {"/v1", "m", 400, "quota exceeded", "账户或权限异常（HTTP 400）：quota exceeded", ""},
      {"/v1", "m", 403, R"({"error":"denied by policy"})", "API 验证失败（HTTP 403）：denied by policy", ""},
      {"/v1", "m", 402, "pay", "服务器返回异常状态码 402，请检查 API 地址是否正确", ""},
      {"/v1", "m", 429, "model not found", "服务器返回异常状态码 429，请检查 API 地址是否正确", ""},
      {"/v1", "m", 500, "", "服务器返回异常状态码 500，请检查 API 地址是否正确", ""},
      {"/v1", "m", 302, "", "服务器返回异常状态码 302，请检查 API 地址是否正确", ""},
  };
  for (const auto& c : cases) {
    stub_.push(c.status, c.body);
    auto got = validate_custom_api(stub_.url(c.base_path), "sk-custom-1234", c.model);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.status << " " << c.body;
    if (!c.path.empty()) {
      EXPECT_EQ(stub_.requests().back().path, c.path);
    }
  }
}

TEST_F(KeyTestTest, TimeOuts) {
  StubReply late;
  late.delay = std::chrono::milliseconds(2000);
  stub_.push(late);
  stub_.push(late);
  const auto start = std::chrono::steady_clock::now();
  auto test = test_api_key(db_, "openai", "sk-slow-12345678", kShort);
  auto custom = validate_custom_api(stub_.url(), "sk-slow-12345678", "m", kShort);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1800));
  ASSERT_FALSE(test);
  ASSERT_FALSE(custom);
  EXPECT_EQ(test.error().rfind("Connection failed: ", 0), 0u) << test.error();
  EXPECT_EQ(custom.error().rfind("网络请求失败: ", 0), 0u) << custom.error();
}

TEST_F(KeyTestTest, AnAnswerThatNeverEndsFailsWithinTheTimeOut) {
  // The status and headers come at once; the body stops halfway and hangs.
  StubReply endless;
  endless.body = R"({"data":[{"id":"m"}]})";
  endless.cut_after = 5;
  endless.stall = std::chrono::milliseconds(5000);
  stub_.push(endless);
  stub_.push(endless);
  const auto start = std::chrono::steady_clock::now();
  auto test = test_api_key(db_, "openai", "sk-slow-12345678", kShort);
  auto custom = validate_custom_api(stub_.url(), "sk-slow-12345678", "m", kShort);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  ASSERT_FALSE(test);
  ASSERT_FALSE(custom);
  EXPECT_EQ(test.error().rfind("Connection failed: timed out", 0), 0u) << test.error();
  EXPECT_EQ(custom.error().rfind("网络请求失败: timed out", 0), 0u) << custom.error();
}

}  // namespace
}  // namespace sarvik::ai
