// One chat request with 40 cropped screenshots (2 MiB of Base64 in all) to a
// loopback stub: chat_completion against a bare cpp-httplib client posting
// the same bytes, measured in the same run. The counter `ratio` is the
// client's time over the bare post's; the aim is at most 1.5.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/http.h"
#include "support/stub_server.h"

namespace sarvik::ai {
namespace {

constexpr int kImages = 40;
constexpr std::size_t kBase64PerImage = 2 * 1024 * 1024 / kImages;
const std::string kAnswer = R"({"choices":[{"message":{"content":"ok"}}]})";

std::vector<ChatMessage> make_messages() {
  std::string base64;
  base64.reserve(kBase64PerImage);
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kBase64PerImage; ++i) base64.push_back(alphabet[(i * 7919) % 64]);
  json::OrderedValue parts = json::OrderedValue::array();
  for (int i = 0; i < kImages; ++i) {
    parts.push_back({{"type", "text"}, {"text", "第 " + std::to_string(i + 1) + " 步"}});
    parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:image/jpeg;base64," + base64}}}});
  }
  return {{"system", "你是助手"}, {"user", std::move(parts)}};
}

void BM_ChatCompletionVersusBarePost(benchmark::State& state) {
  testing::StubServer stub;
  const auto messages = make_messages();
  const AiConfig config{{"openai", "P", stub.url("/v1"), "m"}, "sk-bench-key-0123456789"};
  const std::string body = serialize_chat_request({"m", messages, 1024, 0.3f});
  httplib::Client bare("127.0.0.1", stub.port());
  bare.set_keep_alive(true);
  const httplib::Headers headers{{"Authorization", "Bearer " + config.api_key}};

  using Clock = std::chrono::steady_clock;
  double client_s = 0, bare_s = 0;
  for (auto _ : state) {
    stub.push(200, kAnswer);
    auto copy = messages;  // chat_completion takes the messages over
    auto start = Clock::now();
    auto got = chat_completion(config, std::move(copy), 1024);
    client_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (!got.ok()) state.SkipWithError(got.error().c_str());

    stub.push(200, kAnswer);
    start = Clock::now();
    auto res = bare.Post("/v1/chat/completions", headers, body, "application/json");
    bare_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (!res || res->status != 200) state.SkipWithError("bare post failed");
  }
  state.counters["client_ms"] = 1000 * client_s / double(state.iterations());
  state.counters["bare_ms"] = 1000 * bare_s / double(state.iterations());
  state.counters["ratio"] = client_s / bare_s;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ChatCompletionVersusBarePost)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sarvik::ai

BENCHMARK_MAIN();
