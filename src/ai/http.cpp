#include "ai/http.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/json_text.h"
#include "core/logs.h"
#include "core/utf8.h"

namespace sarvik::ai {

namespace {

constexpr int kAttempts = 5;
constexpr std::chrono::seconds kFirstWait{3};
constexpr std::string_view kChatPath = "/chat/completions";
constexpr std::string_view kUnreadableBody = "<unable to read body>";

std::mutex& pool_mutex() {
  static std::mutex m;
  return m;
}
std::vector<std::string>& pool() {
  static std::vector<std::string> keys;
  return keys;
}

}  // namespace

std::string valid_utf8(std::string_view s) { return utf8::is_valid(s) ? std::string(s) : utf8::repair(s); }

KeyMask::KeyMask(const std::vector<std::string>& keys) {
  for (const auto& k : keys)
    if (k.size() >= kShortestMaskedKey) keys_.push_back(k);
  std::sort(keys_.begin(), keys_.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
}

std::string KeyMask::operator()(std::string text) const {
  for (const auto& key : keys_)
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 3))
      text.replace(at, key.size(), "***");
  return text;
}

Result<void> read_into(ChoiceMessage& out, const json::Value& v) {
  static const json::RecordReader<ChoiceMessage> reader("ChoiceMessage",
                                                        {json::field("content", &ChoiceMessage::content)});
  SARVIK_ASSIGN_OR_RETURN(out, reader.read(v));
  return {};
}

Result<void> read_into(Choice& out, const json::Value& v) {
  static const json::RecordReader<Choice> reader("Choice", {json::field("message", &Choice::message)});
  SARVIK_ASSIGN_OR_RETURN(out, reader.read(v));
  return {};
}

Result<void> read_into(std::vector<Choice>& out, const json::Value& v) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v) {
    Choice choice;
    SARVIK_TRY(read_into(choice, element));
    out.push_back(std::move(choice));
  }
  return {};
}

std::string serialize_chat_request(const ChatRequest& request) {
  std::string out;
  out += R"({"model":)";
  json::append_quoted(out, request.model);
  out += R"(,"messages":[)";
  for (std::size_t i = 0; i < request.messages.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += R"({"role":)";
    json::append_quoted(out, request.messages[i].role);
    out += R"(,"content":)";
    out += json::write(request.messages[i].content);
    out.push_back('}');
  }
  out += R"(],"max_tokens":)";
  out += std::to_string(request.max_tokens);
  // The float's own shortest form: 0.3f is written "0.3", not its double value.
  char number[32];
  const auto end = std::to_chars(number, number + sizeof number, request.temperature).ptr;
  out += R"(,"temperature":)";
  out.append(number, end);
  out.push_back('}');
  return out;
}

Result<ChatResponse> read_chat_response(std::string_view body) {
  static const json::RecordReader<ChatResponse> reader("ChatResponse",
                                                       {json::field("choices", &ChatResponse::choices)});
  SARVIK_ASSIGN_OR_RETURN(json::Value value, json::parse_strict(body));
  return reader.read(value);
}

std::string chat_completions_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  if (!base_url.ends_with(kChatPath)) url += kChatPath;
  return url;
}

std::string extract_error_message(std::string_view body) {
  const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_object()) {
    if (auto e = parsed.find("error"); e != parsed.end()) {
      if (e->is_object()) {
        if (auto m = e->find("message"); m != e->end() && m->is_string()) return m->get<std::string>();
      } else if (e->is_string()) {
        return e->get<std::string>();
      }
    }
    if (auto m = parsed.find("message"); m != parsed.end() && m->is_string()) return m->get<std::string>();
  }
  const std::string text = valid_utf8(body);
  return std::string(utf8::take_chars(text, 200));
}

std::optional<std::string> describe_known_error(std::uint16_t status, std::string_view body, std::string_view model) {
  const std::string lower = utf8::to_lower(valid_utf8(body));
  if (contains_any_phrase(lower, kModelErrorPhrases))
    return "模型错误：" + std::string(model) + "——" + extract_error_message(body);
  if (contains_any_phrase(lower, kKeyErrorPhrases)) return std::string(kInvalidKeyText);
  if (contains_any_phrase(lower, kAccountErrorPhrases))
    return "账户或权限异常（HTTP " + std::to_string(status) + "）：" + extract_error_message(body);
  if (status == 404)
    return std::string(
        "接口地址或路径错误（HTTP 404），请检查 base_url 是否填写正确（应为基础地址，不含 /chat/completions）");
  return std::nullopt;
}

std::string describe_ai_error(std::uint16_t status, std::string_view body, std::string_view model, bool free_channel) {
  if (auto known = describe_known_error(status, body, model)) return std::move(*known);
  if (status == 429 && !free_channel)
    return extract_error_message(body) +
           "（HTTP 429）。AI 服务商限流，已自动重试仍失败。建议：稍后几分钟再试，或检查该服务商账户的额度与速率限制。";
  if (status == 429)
    return extract_error_message(body) +
           "（HTTP 429）。免费通道高峰期访问量过大被限流，已自动重试仍失败。建议：① 稍后几分钟再试；② "
           "在「设置 → AI」里配置自己的 AI Key 走私有额度，更稳定。";
  return "LLM API 返回错误（HTTP " + std::to_string(status) + "）：" + extract_error_message(body);
}

std::vector<std::string> builtin_key_pool() {
  std::lock_guard<std::mutex> held(pool_mutex());
  return pool();
}

void set_builtin_key_pool(std::vector<std::string> keys) {
  std::lock_guard<std::mutex> held(pool_mutex());
  pool() = std::move(keys);
}

Result<std::string> chat_completion(const AiConfig& config, std::vector<ChatMessage> messages, std::uint32_t max_tokens,
                                    const ChatOptions& options) {
  const bool free_channel = config.provider.id == kFreeChannelId;
  if (free_channel && config.api_key.empty()) return error(std::string(kFreeChannelDisabledText));

  http::CancelFlag never{false};
  const http::CancelFlag& cancel = options.cancel ? *options.cancel : never;
  http::ClientOptions client_options;
  client_options.timeout = options.timeout;
  client_options.cancel = &cancel;
  client_options.deadline = options.deadline;
  auto client = http::Client::create(client_options);
  if (!client) return error("Failed to build HTTP client: " + client.error());

  const std::string& model = config.provider.model;
  // The whole pool only for the free channel carrying one of its keys; every
  // call starts again at the pool's first key.
  std::vector<std::string> keys{config.api_key};
  if (free_channel) {
    auto pool_keys = builtin_key_pool();
    if (std::find(pool_keys.begin(), pool_keys.end(), config.api_key) != pool_keys.end()) keys = std::move(pool_keys);
  }
  const KeyMask mask(keys);
  auto fail = [&](std::string text) { return error(mask(std::move(text))); };
  auto read_body = [](const http::Response& r) { return r.body.ok() ? *r.body : std::string(kUnreadableBody); };

  http::Request request{"POST",
                        chat_completions_url(config.provider.base_url),
                        {{"Authorization", ""}, {"Content-Type", "application/json"}},
                        serialize_chat_request({model, std::move(messages), max_tokens, 0.3f})};
  std::size_t key_index = 0;
  std::string last_error;
  auto past_deadline = [&] { return options.deadline && std::chrono::steady_clock::now() >= *options.deadline; };
  int attempts = 0;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) {
      std::chrono::milliseconds wait = kFirstWait * (1 << (attempt - 1));
      if (options.deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*options.deadline - std::chrono::steady_clock::now());
        wait = std::max(std::chrono::milliseconds(0), std::min(wait, left));
      }
      if (options.sleep)
        options.sleep(wait);
      else
        http::sleep_unless_cancelled(wait, cancel);
    }
    if (cancel.load()) return fail("HTTP request failed: request cancelled");
    if (attempt > 0 && past_deadline()) break;
    ++attempts;
    request.headers[0].value = "Bearer " + keys[key_index];
    auto sent = client->send(request);
    if (!sent) {
      last_error = "HTTP request failed: " + sent.error();
      if (cancel.load()) return fail(std::move(last_error));
      continue;
    }
    const http::Response& response = *sent;
    if (response.status == 429) {
      if (keys.size() > 1) {
        key_index = (key_index + 1) % keys.size();
        const std::string line = "[AI] LLM 429，切换内置 Key 池（第 " + std::to_string(key_index + 1) + " 个）后重试";
        options.log ? options.log(line) : debug_log(line);
      }
      last_error = describe_ai_error(429, mask(read_body(response)), model, free_channel);
      continue;
    }
    if (response.status >= 200 && response.status <= 299) {
      if (!response.body.ok()) return fail("Failed to parse LLM response JSON: " + response.body.error());
      auto decoded = read_chat_response(*response.body);
      if (!decoded) return fail("Failed to parse LLM response JSON: " + decoded.error());
      if (decoded->choices.empty()) return fail("LLM response contained no choices");
      return mask(std::move(decoded->choices.front().message.content));
    }
    return fail(describe_ai_error(response.status, mask(read_body(response)), model, free_channel));
  }
  if (attempts < kAttempts)
    return fail(last_error + "（已到总时限，重试 " + std::to_string(attempts - 1) + " 次后停止）");
  return fail(last_error + "（已重试 " + std::to_string(kAttempts - 1) + " 次仍失败）");
}

Result<std::string> run_chat_blocking(AiConfig config, json::OrderedValue content, const ChatOptions& options) {
  std::vector<ChatMessage> messages;
  messages.push_back({"user", std::move(content)});
  return chat_completion(config, std::move(messages), 8192, options);
}

}  // namespace sarvik::ai
