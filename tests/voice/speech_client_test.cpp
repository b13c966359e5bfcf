#include "voice/speech_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ai/endpoints.h"
#include "ai/http.h"
#include "support/stub_server.h"

namespace sarvik::voice {
namespace {

using std::chrono::milliseconds;
using testing::StubReply;
using testing::StubRequest;
using testing::StubServer;

const std::string kKey = "primary-key-0123456789abcdef";
const std::string kFallback = "fallback-key-fedcba9876543210";
const std::vector<std::uint8_t> kWav{'R', 'I', 'F', 'F', 0x00, 0x01, 0xff, '\r', '\n', '-', '-'};

class SpeechClient : public ::testing::Test {
 protected:
  SpeechClient() {
    ai::set_builtin_key_pool({});
    options.endpoint = stub.url(std::string(kAsrPath));
    options.timeout = std::chrono::seconds(5);
    options.sleep = [this](milliseconds d) { waits.push_back(d.count()); };
    options.log = [this](std::string_view line) { log.emplace_back(line); };
    options.fallback_key = kFallback;
  }
  ~SpeechClient() override { ai::set_builtin_key_pool({}); }

  static std::optional<httplib::MultipartFormData> part(const StubRequest& r, std::string_view name) {
    for (const auto& p : r.parts)
      if (p.name == name) return p;
    return std::nullopt;
  }

  StubServer stub;
  TranscribeOptions options;
  std::vector<long> waits;
  std::vector<std::string> log;
};

TEST_F(SpeechClient, SendsTheRecordedPartsAndTheBearerKey) {
  stub.push(200, R"({"text":"  报告 2024.docx \n"})");
  const std::vector<std::string> hotwords{"工具栏", "Excel"};
  auto text = transcribe_request(kKey, kWav, hotwords, "  上一句。 ", options);
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "报告 2024.docx");

  ASSERT_EQ(stub.request_count(), 1u);
  const StubRequest r = stub.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, kAsrPath);
  EXPECT_EQ(r.header("Authorization"), "Bearer " + kKey);
  ASSERT_EQ(r.parts.size(), 4u);
  EXPECT_EQ(part(r, "model")->content, "glm-asr-2512");
  const auto file = part(r, "file");
  EXPECT_EQ(file->filename, "audio.wav");
  EXPECT_EQ(file->content_type, "audio/wav");
  EXPECT_EQ(file->content, std::string(kWav.begin(), kWav.end()));
  EXPECT_EQ(part(r, "hotwords")->content, R"(["工具栏","Excel"])");
  EXPECT_EQ(part(r, "prompt")->content, "上一句。");
}

TEST_F(SpeechClient, EmptyHotWordsAndBlankPromptSendNoPart) {
  for (std::string_view prompt : {"", " \t\n "}) {
    stub.push(200, R"({"text":"好"})");
    ASSERT_TRUE(transcribe_request(kKey, kWav, {}, prompt, options));
  }
  for (const auto& r : stub.requests()) {
    EXPECT_EQ(r.parts.size(), 2u);
    EXPECT_FALSE(part(r, "hotwords"));
    EXPECT_FALSE(part(r, "prompt"));
  }
}

TEST(SpeechClientBody, PartsComeInOrderUnderTheirBoundary) {
  const std::vector<std::string> hotwords{"微信"};
  auto body = build_transcription_body(kWav, hotwords, "提示");
  ASSERT_TRUE(body);
  const std::string& b = body->bytes;
  const auto model = b.find("name=\"model\""), file = b.find("name=\"file\"");
  const auto hot = b.find("name=\"hotwords\""), prompt = b.find("name=\"prompt\"");
  ASSERT_NE(prompt, std::string::npos);
  EXPECT_LT(model, file);
  EXPECT_LT(file, hot);
  EXPECT_LT(hot, prompt);
  EXPECT_EQ(b.substr(0, 2 + body->boundary.size()), "--" + body->boundary);
  EXPECT_TRUE(b.ends_with("--" + body->boundary + "--\r\n"));

  const std::vector<std::string> broken{"\xff\xfe"};
  auto refused = build_transcription_body(kWav, broken, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "hotwords serialize failed");
}

TEST_F(SpeechClient, StatusesRetriesAndWaits) {
  const std::string long_chinese = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "错";
    return s;
  }();
  struct Case {
    const char* name;
    std::vector<StubReply> replies;
    std::string expected;  // the text, or the error text
    bool ok;
    std::vector<long> waits;
  };
  auto reply = [](int status, std::string body) {
    StubReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  StubReply stalled = reply(200, R"({"text":"迟到"})");
  stalled.delay = milliseconds(3000);
  const StubReply limited = reply(429, "{}");
  const std::vector<Case> cases{
      {"503 at once",
       {reply(503, R"({"error":{"message":"服务繁忙"}})")},
       "GLM-ASR 返回错误（HTTP 503）：服务繁忙",
       false,
       {}},
      {"three 429 then 200",
       {limited, limited, limited, reply(200, R"({"text":"好"})")},
       "好",
       true,
       {3000, 6000, 12000}},
      {"four 429",
       {limited, limited, limited, limited},
       "HTTP 429 {}（已重试 3 次仍失败）",
       false,
       {3000, 6000, 12000}},
      {"200 without text",
       {reply(200, R"({"result":1})")},
       "ASR 响应解析失败：missing field `text`（body: {\"result\":1}）",
       false,
       {}},
      {"non-JSON body cut at 200 characters",
       {reply(500, long_chinese)},
       "GLM-ASR 返回错误（HTTP 500）：" + long_chinese.substr(0, 200 * 3),
       false,
       {}},
      {"stalled reply retried as a transport failure",
       {stalled, reply(200, R"({"text":"到了"})")},
       "到了",
       true,
       {3000}},
      {"key echoed in the error hidden",
       {reply(401, R"({"error":{"message":"bad key )" + kKey + R"("}})")},
       "GLM-ASR 返回错误（HTTP 401）：bad key ***",
       false,
       {}},
  };
  options.timeout = milliseconds(500);
  for (const auto& c : cases) {
    StubServer server;
    options.endpoint = server.url(std::string(kAsrPath));
    waits.clear();
    for (const auto& r : c.replies) server.push(r);
    auto result = transcribe_request(kKey, kWav, {}, "", options);
    EXPECT_EQ(result.ok(), c.ok) << c.name;
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.name;
    EXPECT_EQ(waits, c.waits) << c.name;
    EXPECT_EQ(server.request_count(), c.replies.size()) << c.name;
  }
}

TEST_F(SpeechClient, AStalledServiceCostsOneLimitPerAttempt) {
  // The headers come late, then the body stops: the attempt ends at the
  // limit counted from the send, not one limit after the headers.
  StubServer server;
  StubReply late;
  late.body = std::string(R"({"text":")") + std::string(200, 'x') + R"("})";
  late.delay = milliseconds(1800);
  late.cut_after = 10;
  late.stall = std::chrono::seconds(20);
  server.push(late);
  options.endpoint = server.url(std::string(kAsrPath));
  options.timeout = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  auto result = transcribe_request(kKey, kWav, {}, "", options);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(server.request_count(), 1u);
  // Two limits would be 3.8 s at least.
  EXPECT_LT(took, milliseconds(3500));
}

TEST_F(SpeechClient, FallbackKey) {
  const std::string quota_text_head = "语音转写配额不可用（HTTP 429）：";
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> replies;
    std::optional<std::string> fallback;
    std::vector<std::string> pool;
    std::string expected;
    std::vector<std::string> keys_sent;
  };
  const std::string limited = "{}";
  const std::vector<Case> cases{
      {"four 429 then the fallback",
       {{429, limited}, {429, limited}, {429, limited}, {429, limited}, {200, R"({"text":"好"})"}},
       kFallback,
       {},
       "好",
       {kKey, kKey, kKey, kKey, kFallback}},
      {"1113 as text",
       {{429, R"({"error":{"code":"1113","message":"无余额"}})"}, {200, R"({"text":"好"})"}},
       kFallback,
       {},
       "好",
       {kKey, kFallback}},
      {"1113 as integer",
       {{429, R"({"error":{"code":1113,"message":"x"}})"}, {200, R"({"text":"好"})"}},
       kFallback,
       {},
       "好",
       {kKey, kFallback}},
      {"欠费 in the message",
       {{429, R"({"error":{"message":"账户已欠费"}})"}, {200, R"({"text":"好"})"}},
       kFallback,
       {},
       "好",
       {kKey, kFallback}},
      {"fallback also out of quota",
       {{429, R"({"error":{"message":"欠费 A"}})"}, {429, R"({"error":{"message":"欠费 B"}})"}},
       kFallback,
       {},
       quota_text_head + "欠费 B",
       {kKey, kFallback}},
      {"equal fallback sends one key",
       {{429, R"({"error":{"message":"欠费"}})"}},
       kKey,
       {},
       quota_text_head + "欠费",
       {kKey}},
      {"no fallback sends one key",
       {{429, R"({"error":{"message":"欠费"}})"}},
       std::nullopt,
       {kKey},
       quota_text_head + "欠费",
       {kKey}},
      {"the pool's second key by default",
       {{429, R"({"error":{"message":"欠费"}})"}, {200, R"({"text":"好"})"}},
       std::nullopt,
       {kKey, kFallback},
       "好",
       {kKey, kFallback}},
      {"other errors keep the first",
       {{403, R"({"error":{"message":"forbidden"}})"}},
       kFallback,
       {},
       "GLM-ASR 返回错误（HTTP 403）：forbidden",
       {kKey}},
  };
  for (const auto& c : cases) {
    StubServer server;
    options.endpoint = server.url(std::string(kAsrPath));
    options.fallback_key = c.fallback;
    ai::set_builtin_key_pool(c.pool);
    log.clear();
    for (const auto& [status, body] : c.replies) server.push(status, body);
    auto result = transcribe_with_fallback_key(kKey, kWav, {}, "", options);
    const std::string got = result ? *result : result.error();
    EXPECT_TRUE(got.starts_with(c.expected)) << c.name << ": " << got;
    std::vector<std::string> sent;
    for (const auto& r : server.requests()) sent.push_back(r.header("Authorization")->substr(7));
    EXPECT_EQ(sent, c.keys_sent) << c.name;
    const bool switched = c.keys_sent.size() > 1 && c.keys_sent.back() != kKey;
    EXPECT_EQ(log, switched ? std::vector<std::string>{"[VOICE] ASR 主 Key 429/配额不可用，切换兜底 Key（第 2 个）重试"}
                            : std::vector<std::string>{})
        << c.name;
  }
  // The quota text names the cause and the way out in full.
  options.endpoint = stub.url(std::string(kAsrPath));
  stub.push(429, R"({"error":{"code":"1113"}})");
  EXPECT_EQ(transcribe_request(kKey, kWav, {}, "", options).error(),
            "语音转写配额不可用（HTTP 429）：{\"error\":{\"code\":\"1113\"}}。当前 Key "
            "没有可用的语音识别资源包，请在设置 → AI 服务商中配置智谱 AI 的 API Key，或为智谱账户充值语音资源包后重试");
}

TEST_F(SpeechClient, EnglishAnswersAreAskedAgainWithoutBias) {
  const std::vector<std::string> hotwords{"工具栏"};
  struct Case {
    const char* name;
    bool with_hotwords;
    std::vector<std::pair<int, std::string>> replies;
    std::string expected;
  };
  auto text = [](std::string t) { return std::pair<int, std::string>{200, R"({"text":")" + t + R"("})"}; };
  const std::vector<Case> cases{
      {"two letters re-asked", true, {text("OK"), text("好的")}, "好的"},
      {"share 0.5 kept", true, {text("好的OK")}, "好的OK"},
      {"digits kept", true, {text("12345")}, "12345"},
      {"share 0.25 kept", true, {text("打开文件abcdefghijkl")}, "打开文件abcdefghijkl"},
      {"share 0.14 re-asked", true, {text("打开abcdefghijkl"), text("打开文件")}, "打开文件"},
      {"no hot words, no re-ask", false, {text("OK")}, "OK"},
      {"empty answer kept", true, {text("  ")}, ""},
      {"re-ask error replaces",
       true,
       {text("OK"), {503, R"({"message":"down"})"}},
       "GLM-ASR 返回错误（HTTP 503）：down"},
  };
  for (const auto& c : cases) {
    StubServer server;
    options.endpoint = server.url(std::string(kAsrPath));
    for (const auto& [status, body] : c.replies) server.push(status, body);
    auto result =
        transcribe_chunk(kKey, kWav, c.with_hotwords ? hotwords : std::vector<std::string>{}, "前文", options);
    EXPECT_EQ(result ? *result : result.error(), c.expected) << c.name;
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), c.replies.size()) << c.name;
    if (sent.size() == 2) {
      EXPECT_TRUE(part(sent[0], "hotwords") && part(sent[0], "prompt")) << c.name;
      EXPECT_FALSE(part(sent[1], "hotwords") || part(sent[1], "prompt")) << c.name;
      EXPECT_EQ(sent[1].header("Authorization"), "Bearer " + kKey) << c.name;
    }
  }
}

TEST_F(SpeechClient, TestModeRewritesReachTheFixedEndpoint) {
  http::UrlRewrites rewrites;
  rewrites.add("https://" + std::string(ai::kZhipuApiHost), stub.url("/zhipu"));
  http::set_url_rewrites(std::move(rewrites));
  stub.push(200, R"({"text":"好"})");
  options.endpoint.clear();
  auto result = transcribe_request(kKey, kWav, {}, "", options);
  http::set_url_rewrites({});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(stub.requests().at(0).path, "/zhipu/api/paas/v4/audio/transcriptions");
}

TEST(SpeechHotwords, BuildCases) {
  const auto builtin = build_hotwords({});
  ASSERT_EQ(builtin.size(), 92u);
  EXPECT_TRUE(std::equal(builtin.begin(), builtin.end(), BUILTIN_HOTWORDS.begin()));
  EXPECT_EQ(builtin.front(), "工具栏");
  EXPECT_EQ(builtin.back(), "钉钉");

  std::vector<std::string> hundred;
  for (int i = 0; i < 100; ++i) hundred.push_back("词" + std::to_string(i));
  EXPECT_EQ(build_hotwords(hundred), hundred);

  const std::vector<std::string> user{"  报销单 ", "", " \t", "保存", "报销单", "excel"};
  const auto list = build_hotwords(user);
  ASSERT_EQ(list.size(), 94u);  // 报销单, 保存, excel, then the 91 other built-in terms
  EXPECT_EQ(list[0], "报销单");
  EXPECT_EQ(list[1], "保存");
  EXPECT_EQ(list[2], "excel");
  EXPECT_EQ(std::count(list.begin(), list.end(), "保存"), 1);
  EXPECT_EQ(std::count(list.begin(), list.end(), "Excel"), 1);  // case-sensitive: both kept
  EXPECT_EQ(list[3], "工具栏");
}

}  // namespace
}  // namespace sarvik::voice
