#include "ai/endpoints.h"

#include <array>
#include <cstdlib>

#include "core/json_text.h"

namespace sarvik::ai {

namespace {

constexpr std::array<ProviderOrigin, 13> kOrigins{{
    {"yi", "https://api.lingyiwanwu.com"},
    {"qwen", "https://dashscope.aliyuncs.com"},
    {"zhipu", "https://open.bigmodel.cn"},
    {"sarvik-free", "https://open.bigmodel.cn"},
    {"openai", "https://api.openai.com"},
    {"gemini", "https://generativelanguage.googleapis.com"},
    {"doubao", "https://ark.cn-beijing.volces.com"},
    {"qianfan", "https://qianfan.baidubce.com"},
    {"minimax", "https://api.minimax.chat"},
    {"deepseek", "https://api.deepseek.com"},
    {"moonshot", "https://api.moonshot.cn"},
    {"baichuan", "https://api.baichuan-ai.com"},
    {"anthropic", "https://api.anthropic.com"},
}};

constexpr std::string_view kShapeText = "expected a JSON object of URL prefix to replacement URL";

}  // namespace

std::span<const ProviderOrigin> builtin_provider_origins() { return kOrigins; }

std::optional<std::string> provider_origin(std::string_view id) {
  for (const auto& o : kOrigins)
    if (o.id == id) return std::string(o.origin);
  return std::nullopt;
}

std::string free_channel_chat_url() {
  return "https://" + std::string(kZhipuApiHost) + "/api/paas/v4/chat/completions";
}

Result<http::UrlRewrites> parse_test_endpoints(std::string_view json_text) {
  auto parsed = json::parse_strict(json_text);
  if (!parsed) return error(std::string(kTestEndpointsEnv) + ": " + parsed.error());
  if (!parsed->is_object()) return error(std::string(kTestEndpointsEnv) + ": " + std::string(kShapeText));
  http::UrlRewrites rewrites;
  for (const auto& [prefix, replacement] : parsed->items()) {
    if (prefix.empty() || !replacement.is_string())
      return error(std::string(kTestEndpointsEnv) + ": " + std::string(kShapeText));
    rewrites.add(prefix, replacement.get<std::string>());
  }
  return rewrites;
}

Result<void> install_test_endpoints(bool test_mode) {
  if (!test_mode) return {};
  const char* text = std::getenv(kTestEndpointsEnv);
  if (!text) return {};
  SARVIK_ASSIGN_OR_RETURN(http::UrlRewrites rewrites, parse_test_endpoints(text));
  http::set_url_rewrites(std::move(rewrites));
  return {};
}

}  // namespace sarvik::ai
