#include "voice/speech_client.h"

#include <nlohmann/json.hpp>

#include <random>
#include <utility>

#include "ai/endpoints.h"
#include "ai/http.h"
#include "core/json_read.h"
#include "core/logs.h"
#include "core/utf8.h"

namespace sarvik::voice {

const std::array<std::string_view, 92> BUILTIN_HOTWORDS{
    "工具栏", "菜单栏", "右键",     "双击",   "左键",   "拖拽",   "截图",     "全屏",   "最小化",     "最大化",
    "关闭",   "保存",   "另存为",   "复制",   "粘贴",   "撤销",   "重做",     "搜索",   "输入框",     "下拉框",
    "复选框", "按钮",   "对话框",   "弹窗",   "标签页", "地址栏", "网址",     "浏览器", "文件夹",     "资源管理器",
    "桌面",   "任务栏", "开始菜单", "快捷键", "回车",   "删除",   "滚动条",   "缩放",   "登录",       "注册",
    "账号",   "密码",   "验证码",   "二维码", "下一个", "上一个", "点击",     "选中",   "全选",       "链接",
    "打开",   "单元格", "工作表",   "表格",   "文档",   "幻灯片", "演示文稿", "公式",   "函数",       "字体",
    "加粗",   "斜体",   "下划线",   "对齐",   "行距",   "页边距", "页眉",     "页脚",   "目录",       "批注",
    "修订",   "打印",   "导出",     "上传",   "下载",   "附件",   "邮件",     "图表",   "筛选",       "排序",
    "合并",   "拆分",   "引用",     "脚注",   "WPS",    "Excel",  "Word",     "PPT",    "PowerPoint", "PDF",
    "微信",   "钉钉"};

namespace {

constexpr std::size_t kErrorBodyChars = 200;

// Signs in a rate-limit message that the key has no quota left, tried in order.
constexpr std::array<std::string_view, 7> kQuotaSigns{
    "余额不足", "无可用资源包", "资源包", "arrears", "insufficient balance", "quota exceeded", "欠费"};

std::string first_chars(std::string_view body) {
  return std::string(utf8::take_chars(ai::valid_utf8(body), kErrorBodyChars));
}

bool quota_exhausted(std::string_view body, std::string_view message) {
  const auto parsed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  if (!parsed.is_discarded()) {
    const auto pointer = nlohmann::json::json_pointer("/error/code");
    if (parsed.contains(pointer)) {
      const auto& code = parsed.at(pointer);
      std::string text;
      if (code.is_string())
        text = code.get<std::string>();
      else if (code.is_number_unsigned())
        text = std::to_string(code.get<std::uint64_t>());
      else if (code.is_number_integer())
        text = std::to_string(code.get<std::int64_t>());
      if (text.find("1113") != std::string::npos) return true;
    }
  }
  return ai::contains_any_phrase(message, kQuotaSigns);
}

// The `text` of a successful answer, or why it cannot be read.
Result<std::string> read_asr_text(const std::string& body) {
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    return error(e.what());
  }
  if (!parsed.is_object()) return json::invalid_type(parsed, "struct AsrResponse");
  const auto text = parsed.find("text");
  if (text == parsed.end()) return json::missing_field("text");
  if (!text->is_string()) return json::invalid_type(*text, "a string");
  return std::string(utf8::trim(text->get_ref<const std::string&>()));
}

std::string random_boundary() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string b = "----sarvik-asr-";
  for (int i = 0; i < 24; ++i) b += kHex[engine() % 16];
  return b;
}

void append_text_part(std::string& out, std::string_view boundary, std::string_view name, std::string_view value) {
  out += "--";
  out += boundary;
  out += "\r\nContent-Disposition: form-data; name=\"";
  out += name;
  out += "\"\r\n\r\n";
  out += value;
  out += "\r\n";
}

}  // namespace

std::vector<std::string> build_hotwords(std::span<const std::string> user_words) {
  std::vector<std::string> list;
  auto add = [&](std::string_view word) {
    const std::string_view trimmed = utf8::trim(word);
    if (trimmed.empty()) return true;
    for (const auto& w : list)
      if (w == trimmed) return true;
    if (list.size() >= MAX_HOTWORDS) return false;
    list.emplace_back(trimmed);
    return true;
  };
  for (const auto& w : user_words)
    if (!add(w)) return list;
  for (const auto w : BUILTIN_HOTWORDS)
    if (!add(w)) return list;
  return list;
}

std::string transcription_url() { return "https://" + std::string(ai::kZhipuApiHost) + std::string(kAsrPath); }

Result<MultipartBody> build_transcription_body(std::span<const std::uint8_t> wav, std::span<const std::string> hotwords,
                                               std::string_view prompt) {
  std::string hotwords_json;
  if (!hotwords.empty()) {
    try {
      // Compact, with non-ASCII text as UTF-8 rather than \u escapes.
      hotwords_json = nlohmann::json(std::vector<std::string>(hotwords.begin(), hotwords.end())).dump();
    } catch (const nlohmann::json::exception&) {
      return error("hotwords serialize failed");
    }
  }
  const std::string_view trimmed_prompt = utf8::trim(prompt);
  const std::string_view wav_text(reinterpret_cast<const char*>(wav.data()), wav.size());

  std::string boundary = random_boundary();
  while (wav_text.find(boundary) != std::string_view::npos || hotwords_json.find(boundary) != std::string::npos ||
         trimmed_prompt.find(boundary) != std::string_view::npos)
    boundary = random_boundary();

  MultipartBody body{boundary, {}};
  std::string& out = body.bytes;
  out.reserve(wav.size() + hotwords_json.size() + trimmed_prompt.size() + 512);
  append_text_part(out, boundary, "model", kAsrModel);
  out += "--" + boundary +
         "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.wav\"\r\n"
         "Content-Type: audio/wav\r\n\r\n";
  out += wav_text;
  out += "\r\n";
  if (!hotwords_json.empty()) append_text_part(out, boundary, "hotwords", hotwords_json);
  if (!trimmed_prompt.empty()) append_text_part(out, boundary, "prompt", trimmed_prompt);
  out += "--" + boundary + "--\r\n";
  return body;
}

std::string extract_asr_error_message(std::string_view body) { return ai::extract_error_message(body); }

std::string asr_parse_error(std::string_view body, std::string_view failure) {
  return "ASR 响应解析失败：" + std::string(failure) + "（body: " + first_chars(body) + "）";
}

Result<std::string> transcribe_request(std::string_view key, std::span<const std::uint8_t> wav,
                                       std::span<const std::string> hotwords, std::string_view prompt,
                                       const TranscribeOptions& options) {
  static const http::CancelFlag never{false};
  const http::CancelFlag& cancel = options.cancel ? *options.cancel : never;
  // A key can come back in an echoed request or a proxy's page.
  const ai::KeyMask mask({std::string(key)});
  auto fail = [&](std::string text) -> Result<std::string> { return error(mask(std::move(text))); };

  // One limit for the whole attempt: a service that answers slowly and then
  // stalls in its body costs one limit, not two.
  http::ClientOptions client_options;
  client_options.timeout = options.timeout;
  client_options.total = options.timeout;
  client_options.cancel = &cancel;
  auto client = http::Client::create(client_options);
  if (!client) return fail("Failed to build HTTP client: " + client.error());
  const std::string url = options.endpoint.empty() ? transcription_url() : options.endpoint;

  std::string last_error;
  for (int attempt = 1; attempt <= kAsrAttempts; ++attempt) {
    if (attempt > 1) {
      const std::chrono::milliseconds wait = std::chrono::seconds(3) * (1 << (attempt - 2));
      if (options.sleep)
        options.sleep(wait);
      else
        http::sleep_unless_cancelled(wait, cancel);
      if (cancel.load()) return fail("HTTP request failed: request cancelled");
    }
    auto body = build_transcription_body(wav, hotwords, prompt);
    if (!body) return fail(body.error());
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + std::string(key)},
                       {"Content-Type", "multipart/form-data; boundary=" + body->boundary}};
    request.body = std::move(body->bytes);

    auto response = client->send(request);
    if (!response) {
      last_error = "HTTP request failed: " + response.error();
      if (cancel.load()) return fail(std::move(last_error));
      continue;
    }
    const std::string text = response->body ? ai::valid_utf8(*response->body) : "<unable to read body>";
    const std::uint16_t status = response->status;
    if (status >= 200 && status <= 299) {
      auto parsed = read_asr_text(text);
      if (!parsed) return fail(asr_parse_error(text, parsed.error()));
      return parsed;
    }
    const std::string message = extract_asr_error_message(text);
    if (status == 429) {
      if (quota_exhausted(text, message))
        return fail("语音转写配额不可用（HTTP 429）：" + message +
                    "。当前 Key 没有可用的语音识别资源包，请在设置 → AI 服务商中配置智谱 AI 的 API Key，"
                    "或为智谱账户充值语音资源包后重试");
      last_error = "HTTP 429 " + message;
      continue;
    }
    return fail("GLM-ASR 返回错误（HTTP " + std::to_string(status) + "）：" + message);
  }
  return fail(last_error + "（已重试 " + std::to_string(kAsrAttempts - 1) + " 次仍失败）");
}

Result<std::string> transcribe_with_fallback_key(std::string_view key, std::span<const std::uint8_t> wav,
                                                 std::span<const std::string> hotwords, std::string_view prompt,
                                                 const TranscribeOptions& options) {
  auto first = transcribe_request(key, wav, hotwords, prompt, options);
  if (first || first.error().find("HTTP 429") == std::string::npos) return first;
  std::optional<std::string> fallback = options.fallback_key;
  if (!fallback) {
    const auto pool = ai::builtin_key_pool();
    if (pool.size() >= 2) fallback = pool[1];
  }
  if (!fallback || fallback->empty() || *fallback == key) return first;
  // The key is named by its place in the pool, never by any of its characters.
  constexpr std::string_view kSwitchLine = "[VOICE] ASR 主 Key 429/配额不可用，切换兜底 Key（第 2 个）重试";
  if (options.log)
    options.log(kSwitchLine);
  else
    debug_log(kSwitchLine);
  auto second = transcribe_request(*fallback, wav, hotwords, prompt, options);
  if (second) return second;
  return error(ai::KeyMask({std::string(key), *fallback})(second.error()));
}

bool reads_as_english(std::string_view text) {
  const std::string valid = ai::valid_utf8(text);
  std::size_t chinese = 0, letters = 0;
  for (std::size_t pos = 0; pos < valid.size();) {
    const char32_t c = utf8::next_char(valid, pos);
    if ((c >= 0x3000 && c <= 0x303F) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xFF00 && c <= 0xFFEF))
      ++chinese;
    else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      ++letters;
  }
  if (letters == 0) return false;
  if (chinese == 0) return true;
  const float share = static_cast<float>(chinese) / static_cast<float>(chinese + letters);
  return share < kEnglishChineseShare;
}

Result<std::string> transcribe_chunk(std::string_view key, std::span<const std::uint8_t> wav,
                                     std::span<const std::string> hotwords, std::string_view prompt,
                                     const TranscribeOptions& options) {
  auto first = transcribe_with_fallback_key(key, wav, hotwords, prompt, options);
  if (!first || hotwords.empty() || first->empty() || !reads_as_english(*first)) return first;
  // Hot words are nearly all Chinese; a mostly Latin answer is often the
  // model echoing them, so ask once more without any bias.
  return transcribe_with_fallback_key(key, wav, {}, {}, options);
}

}  // namespace sarvik::voice
