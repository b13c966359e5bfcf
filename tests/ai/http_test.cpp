#include "ai/http.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "ai/endpoints.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"

namespace sarvik::ai {
namespace {

using namespace std::chrono_literals;
using testing::StubReply;
using testing::StubServer;

const std::string kKey1 = "0123456789abcdef0123456789abcdef.AbCdEfGh12345678";
const std::string kKey2 = "fedcba9876543210fedcba9876543210.ZyXwVu9876543210";
const std::string kOwnKey = "sk-own-key-0123456789";

const std::string kRateLimited = R"({"error":{"message":"rate limited"}})";
const std::string k429Text =
    "rate limited（HTTP 429）。免费通道高峰期访问量过大被限流，已自动重试仍失败。建议：① 稍后几分钟再试；② "
    "在「设置 → AI」里配置自己的 AI Key 走私有额度，更稳定。";
const std::string kRetrySuffix = "（已重试 4 次仍失败）";

std::string answer(std::string_view content) {
  return R"({"id":"x","choices":[{"index":0,"message":{"role":"assistant","content":)" + json::quote(content) +
         R"(}}],"usage":{}})";
}

AiConfig config_for(std::string base_url, std::string id = "openai", std::string key = kOwnKey) {
  return {{std::move(id), "P", std::move(base_url), "gpt-test"}, std::move(key)};
}

std::vector<ChatMessage> hello() { return {{"user", "hi"}}; }

// Records the waits and log lines of one call instead of sleeping.
struct Recorded {
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> lines;
  ChatOptions options() {
    ChatOptions o;
    o.timeout = 5s;
    o.sleep = [this](std::chrono::milliseconds d) { waits.push_back(d); };
    o.log = [this](std::string_view line) { lines.emplace_back(line); };
    return o;
  }
};

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Installs a key pool for one test.
struct ScopedPool {
  explicit ScopedPool(std::vector<std::string> keys) { set_builtin_key_pool(std::move(keys)); }
  ~ScopedPool() { set_builtin_key_pool({}); }
};

TEST(ChatCompletion, SendsTheExactBodyAndHeadersAndReturnsTheContentUntouched) {
  StubServer stub;
  const std::string content = "  ```json\n{\"title\":\"点击\"}\n```  ";
  stub.push(200, answer(content));
  json::OrderedValue parts = json::OrderedValue::array();
  parts.push_back({{"type", "text"}, {"text", "第 1 步 \"引号\""}});
  parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64,/9j/4AAQ"}}}});
  std::vector<ChatMessage> messages{{"system", "你是助手"}, {"user", parts}};
  Recorded rec;
  auto got = chat_completion(config_for(stub.url("/v1")), messages, 1024, rec.options());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, content);

  auto seen = stub.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(
      seen[0].body,
      R"({"model":"gpt-test","messages":[{"role":"system","content":"你是助手"},{"role":"user","content":[)"
      R"({"type":"text","text":"第 1 步 \"引号\""},{"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/4AAQ"}}]}],)"
      R"("max_tokens":1024,"temperature":0.3})");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer " + kOwnKey);
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(rec.waits.empty());
}

TEST(ChatCompletion, BuildsTheChatUrlFromAnyBaseUrl) {
  struct Case {
    const char* base_path;
    const char* path;
  } cases[] = {
      {"/v1", "/v1/chat/completions"},
      {"/v1///", "/v1/chat/completions"},
      {"/api/paas/v4/chat/completions", "/api/paas/v4/chat/completions"},
      {"/api/paas/v4/chat/completions//", "/api/paas/v4/chat/completions"},
  };
  for (const auto& c : cases) {
    StubServer stub;
    stub.push(200, answer("ok"));
    Recorded rec;
    auto got = chat_completion(config_for(stub.url(c.base_path)), hello(), 16, rec.options());
    ASSERT_TRUE(got.ok()) << c.base_path << ": " << got.error();
    ASSERT_EQ(stub.request_count(), 1u);
    EXPECT_EQ(stub.requests()[0].path, c.path) << c.base_path;
  }
}

TEST(ChatCompletion, RefusedAddressesAndKeysFailEveryAttemptWithoutSending) {
  StubServer stub;
  struct Case {
    AiConfig config;
    const char* reason;
  } cases[] = {
      {config_for(""), "HTTP request failed: invalid URL"},
      {config_for("///"), "HTTP request failed: invalid URL"},
      {config_for("file:///etc"), "HTTP request failed: unsupported URL scheme `file`"},
      {config_for(stub.url("/v1\r\nX-Injected: 1")), "HTTP request failed: the URL holds a control character"},
      {config_for(stub.url("/v1"), "openai", "sk-abcdefgh\r\nX-Injected: 1"),
       "HTTP request failed: header `Authorization` holds a control character"},
  };
  for (const auto& c : cases) {
    Recorded rec;
    auto got = chat_completion(c.config, hello(), 16, rec.options());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().rfind(c.reason, 0), 0u) << got.error();
    EXPECT_TRUE(got.error().ends_with(kRetrySuffix)) << got.error();
    EXPECT_EQ(got.error().find("sk-abcdefgh"), std::string::npos) << got.error();
    EXPECT_EQ(rec.waits, (std::vector<std::chrono::milliseconds>{3s, 6s, 12s, 24s}));
  }
  EXPECT_EQ(stub.request_count(), 0u);
}

TEST(ChatCompletion, AClosedPortIsTriedFiveTimes) {
  Recorded rec;
  auto got = chat_completion(config_for("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1"), hello(), 16,
                             rec.options());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().rfind("HTTP request failed: ", 0), 0u) << got.error();
  EXPECT_TRUE(got.error().ends_with(kRetrySuffix)) << got.error();
  EXPECT_EQ(rec.waits.size(), 4u);
}

TEST(ChatCompletion, RateLimitsOnThePoolRotateItsKeysAndLogTheirPositions) {
  ScopedPool pool({kKey1, kKey2});
  StubServer stub;
  for (int i = 0; i < 5; ++i) stub.push(429, kRateLimited);
  Recorded rec;
  // The configuration may carry any pool key; the first attempt uses the first.
  auto got = chat_completion(config_for(stub.url("/v4"), "sarvik-free", kKey2), hello(), 16, rec.options());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), k429Text + kRetrySuffix);
  std::vector<std::string> used;
  for (const auto& r : stub.requests()) used.push_back(r.header("Authorization").value_or(""));
  EXPECT_EQ(used, (std::vector<std::string>{"Bearer " + kKey1, "Bearer " + kKey2, "Bearer " + kKey1, "Bearer " + kKey2,
                                            "Bearer " + kKey1}));
  const std::string second = "[AI] LLM 429，切换内置 Key 池（第 2 个）后重试";
  const std::string first = "[AI] LLM 429，切换内置 Key 池（第 1 个）后重试";
  EXPECT_EQ(rec.lines, (std::vector<std::string>{second, first, second, first, second}));
  EXPECT_EQ(rec.waits, (std::vector<std::chrono::milliseconds>{3s, 6s, 12s, 24s}));
}

TEST(ChatCompletion, OnlySendFailuresAndRateLimitsAreRetried) {
  ScopedPool pool({kKey1, kKey2});
  StubReply stall;
  stall.delay = 1500ms;
  StubReply cut;
  cut.body = answer(std::string(5000, 'x'));
  cut.cut_after = 100;
  StubReply huge;
  huge.body = std::string(http::kMaxBodyBytes + 1, ' ');
  StubReply redirect;
  redirect.status = 302;
  redirect.body = "moved";
  redirect.headers = {{"Location", "http://127.0.0.1:1/"}};
  auto reply = [](int status, std::string body) {
    StubReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  struct Case {
    const char* name;
    AiConfig config;
    std::vector<StubReply> replies;
    std::string result;  // the whole text, or its start when it ends with "…"
    std::size_t requests;
    std::chrono::milliseconds timeout = 5s;  // short only where a stall must run into it
  } cases[] = {
      {"429 then 200", config_for(""), {reply(429, kRateLimited), reply(200, answer("好"))}, "好", 2},
      {"429 then 401",
       config_for(""),
       {reply(429, kRateLimited), reply(401, R"({"error":{"message":"Incorrect API key provided"}})")},
       "API Key 无效，请检查后重试",
       2},
      {"stall then 200", config_for(""), {stall, reply(200, answer("好"))}, "好", 2, 300ms},
      {"500", config_for(""), {reply(500, R"({"error":{"message":"boom"}})")}, "LLM API 返回错误（HTTP 500）：boom", 1},
      {"503 plain", config_for(""), {reply(503, "down")}, "LLM API 返回错误（HTTP 503）：down", 1},
      {"302", config_for(""), {redirect}, "LLM API 返回错误（HTTP 302）：moved", 1},
      {"403 quota",
       config_for(""),
       {reply(403, R"({"error":{"message":"You exceeded your current quota"}})")},
       "账户或权限异常（HTTP 403）：You exceeded your current quota",
       1},
      {"404 plain",
       config_for(""),
       {reply(404, "Not Found")},
       "接口地址或路径错误（HTTP 404），请检查 base_url 是否填写正确（应为基础地址，不含 /chat/completions）",
       1},
      {"null content",
       config_for(""),
       {reply(200, R"({"choices":[{"message":{"content":null}}]})")},
       "Failed to parse LLM response JSON: invalid type: null…",
       1},
      {"html",
       config_for(""),
       {reply(200, "<html><body>gateway</body></html>")},
       "Failed to parse LLM response JSON: …",
       1},
      {"duplicate choices",
       config_for(""),
       {reply(200, R"({"choices":[],"choices":[]})")},
       "Failed to parse LLM response JSON: duplicate field `choices`…",
       1},
      {"no choices", config_for(""), {reply(200, R"({"choices":[]})")}, "LLM response contained no choices", 1},
      {"cut body", config_for(""), {cut}, "Failed to parse LLM response JSON: the body could not be read whole…", 1},
      {"over 16 MiB", config_for(""), {huge}, "Failed to parse LLM response JSON: the body is larger than 16 MiB", 1},
      {"free channel, own key",
       config_for("", "sarvik-free", kOwnKey),
       {reply(429, kRateLimited), reply(200, answer("好"))},
       "好",
       2},
  };
  for (auto& c : cases) {
    StubServer stub;
    for (auto& r : c.replies) stub.push(r);
    c.config.provider.base_url = stub.url("/v1");
    Recorded rec;
    ChatOptions options = rec.options();
    options.timeout = c.timeout;
    auto got = chat_completion(c.config, hello(), 16, options);
    const std::string text = got.ok() ? *got : got.error();
    if (c.result.ends_with("…"))
      EXPECT_EQ(text.rfind(c.result.substr(0, c.result.size() - 3), 0), 0u) << c.name << ": " << text;
    else
      EXPECT_EQ(text, c.result) << c.name;
    EXPECT_EQ(stub.request_count(), c.requests) << c.name;
    // One key alone is never rotated, whatever the provider.
    EXPECT_TRUE(rec.lines.empty()) << c.name;
    for (const auto& r : stub.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer " + c.config.api_key) << c.name;
  }
}

TEST(ChatCompletion, TheKeySentNeverComesBack) {
  StubServer stub;
  stub.push(400, R"({"error":{"message":"key )" + kOwnKey + R"( is not allowed here"}})");
  stub.push(200, answer("echo: " + kOwnKey));
  Recorded rec;
  auto refused = chat_completion(config_for(stub.url("/v1")), hello(), 16, rec.options());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "LLM API 返回错误（HTTP 400）：key *** is not allowed here");
  auto echoed = chat_completion(config_for(stub.url("/v1")), hello(), 16, rec.options());
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(*echoed, "echo: ***");
}

TEST(ChatCompletion, TheFreeChannelWithoutAPoolSendsNothing) {
  StubServer stub;
  Recorded rec;
  auto got = chat_completion(config_for(stub.url("/v4"), "sarvik-free", ""), hello(), 16, rec.options());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), kFreeChannelDisabledText);
  EXPECT_EQ(stub.request_count(), 0u);
  EXPECT_TRUE(rec.waits.empty());
}

TEST(ChatCompletion, TheCancelFlagEndsTheRetryWait) {
  http::CancelFlag cancel{false};
  ChatOptions options;
  options.cancel = &cancel;
  std::thread raiser([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto got =
      chat_completion(config_for("http://127.0.0.1:" + std::to_string(closed_port()) + "/v1"), hello(), 16, options);
  const auto took = std::chrono::steady_clock::now() - start;
  raiser.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "HTTP request failed: request cancelled");
  EXPECT_LT(took, 1s);
}

TEST(ChatCompletion, TestModeAimsTheFreeChannelAtTheStubAndOnlyThen) {
  ScopedPool pool({kKey1, kKey2});
  StubServer stub;
  stub.push(200, answer("好"));
  testing::ScopedEnv endpoints(kTestEndpointsEnv, R"({"https://open.bigmodel.cn":")" + stub.url("/zhipu") + R"("})");
  const AiConfig free{{"sarvik-free", "Sarvik", free_channel_chat_url(), "glm-4.6v-flash"}, kKey1};

  ASSERT_TRUE(install_test_endpoints(false).ok());
  EXPECT_EQ(http::url_rewrites().apply(free.provider.base_url), free.provider.base_url);

  ASSERT_TRUE(install_test_endpoints(true).ok());
  Recorded rec;
  auto got = chat_completion(free, hello(), 16, rec.options());
  http::set_url_rewrites({});
  ASSERT_TRUE(got.ok()) << got.error();
  ASSERT_EQ(stub.request_count(), 1u);
  EXPECT_EQ(stub.requests()[0].path, "/zhipu/api/paas/v4/chat/completions");
  EXPECT_EQ(stub.requests()[0].header("Authorization"), "Bearer " + kKey1);
}

TEST(TestEndpoints, OnlyAnObjectOfTextsIsTaken) {
  for (const char* text : {"[]", R"({"https://a":1})", R"({"":"http://127.0.0.1:1"})", "{"}) {
    auto got = parse_test_endpoints(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error().rfind("SARVIK_TEST_ENDPOINTS: ", 0), 0u) << got.error();
  }
  auto ok = parse_test_endpoints(R"({"https://a.example":"http://127.0.0.1:9/a"})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->apply("https://a.example/v1"), "http://127.0.0.1:9/a/v1");
}

TEST(DescribeAiError, PhrasesComeBeforeTheStatus) {
  struct Case {
    std::uint16_t status;
    const char* body;
    const char* want;
    bool free_channel = false;
  } cases[] = {
      {404, R"({"error":{"message":"Model Not Found"}})", "模型错误：m——Model Not Found"},
      {429, R"({"error":{"message":"Quota exceeded"}})", "账户或权限异常（HTTP 429）：Quota exceeded"},
      {401, "Unauthorized", "API Key 无效，请检查后重试"},
      {400, "模型不存在", "模型错误：m——模型不存在"},
      {403, "账户已欠费", "账户或权限异常（HTTP 403）：账户已欠费"},
      {404, "nothing here",
       "接口地址或路径错误（HTTP 404），请检查 base_url 是否填写正确（应为基础地址，不含 /chat/completions）"},
      {429, R"({"message":"slow down"})",
       "slow down（HTTP 429）。免费通道高峰期访问量过大被限流，已自动重试仍失败。建议：① 稍后几分钟再试；② "
       "在「设置 → AI」里配置自己的 AI Key 走私有额度，更稳定。",
       true},
      // The user's own provider is not blamed on the free channel.
      {429, R"({"message":"slow down"})",
       "slow down（HTTP 429）。AI "
       "服务商限流，已自动重试仍失败。建议：稍后几分钟再试，或检查该服务商账户的额度与速率限制。"},
      {502, "bad gateway", "LLM API 返回错误（HTTP 502）：bad gateway"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_ai_error(c.status, c.body, "m", c.free_channel), c.want) << c.body;
}

TEST(ExtractErrorMessage, TakesTheProvidersMessageOrTheFirst200Characters) {
  std::string long_text;
  for (int i = 0; i < 300; ++i) long_text += "错";
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += "错";
  const std::string code_only = R"({"error":{"code":1234}})";
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {R"({"error":{"message":" spaced "},"message":"outer"})", " spaced "},
      {R"({"error":"plain error"})", "plain error"},
      {R"({"message":"top level"})", "top level"},
      {code_only, code_only},
      {long_text, first200},
      {"[1,2]", "[1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_error_message(c.body), c.want) << c.body;
}

}  // namespace
}  // namespace sarvik::ai
