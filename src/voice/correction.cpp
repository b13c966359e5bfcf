#include "voice/correction.h"

#include <optional>

#include "ai/http.h"
#include "ai/screenshot_prep.h"
#include "core/logs.h"
#include "core/utf8.h"
#include "settings/redaction_config.h"
#include "voice/description_store.h"

namespace sarvik::voice {

const char* const CORRECTION_SYSTEM_PROMPT = "你是语音识别校对助手。你只修正同音/近音错字，绝不添加、改写或删减内容。";

const char* const CORRECTION_USER_PROMPT =
    "你在校对一段语音识别结果。用户边操作电脑边说话，说的话被语音识别转写成了下面的文字。识别可能产生同音字/"
    "近音字错误，"
    "且操作词的**首字**"
    "最易错。实测常见错型：「复制」误成「不复」「不至」「就是」；「拖拽」误成「拖住」；「粘贴」误成「铁贴」；"
    "「下一个」误成「下个」。\n"
    "\n"
    "【原始转写】\n"
    "{}\n"
    "\n"
    "后面会附上这一步操作时的屏幕截图。截图上有按钮、链接、菜单等**界面文字**，是校对操作词最可靠的依据。\n"
    "\n"
    "校对规则（必须严格遵守）：\n"
    "1. 优先用截图上的界面文字（按钮/链接/菜单名）校准转写里的词，只修正同音字/近音字/漏字级别的差异；\n"
    "2. 原文 12 字以内且与截图界面明显对不上时，允许按截图上的界面文字整句校准；\n"
    "3. 除上述两类修正外禁止改写句式、调整语序，禁止添加原文和截图都支持不了的任何内容（位置、步骤数一律禁止编造）；\n"
    "4. 截图无法确认、且不确定是不是错字的地方，一律保持原样；\n"
    "5. 只输出修正后的文字本身，不要任何解释、引号或前缀。";

namespace {

struct StepPicture {
  std::string screenshot_path;
  std::string annotated_path;
  std::optional<std::int32_t> x, y, crop_w, crop_h;
  std::string action_type;
};

std::optional<StepPicture> read_step_picture(db::Connection& conn, const std::string& step_id) {
  auto stmt = conn.prepare_cached(
      "SELECT screenshot_path, annotated_path, x, y, crop_w, crop_h, action_type FROM steps WHERE id = ?1");
  if (!stmt || !stmt->bind(1, step_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto text = [&](int column) {
    auto value = stmt->optional_text(column);
    return value ? value->value_or("") : std::string();
  };
  auto number = [&](int column) {
    auto value = stmt->optional_i32(column);
    return value ? *value : std::nullopt;
  };
  return StepPicture{text(0), text(1), number(2), number(3), number(4), number(5), text(6)};
}

// The cropped JPEG (Base64) sent with the transcript, masked first: nothing
// leaves for a model uncleaned. Empty: the request goes as text.
std::string step_image(db::Connection& conn, const std::string& step_id, const CorrectionServices& services) {
  const auto picture = read_step_picture(conn, step_id);
  if (!picture || !services.redactor) return {};
  std::string image =
      ai::read_file_base64(picture->annotated_path.empty() ? picture->screenshot_path : picture->annotated_path);
  if (image.empty()) return {};
  auto masked = services.redactor(image, settings::RedactionConfig::defaults(), false);
  if (!masked) return {};
  if (*masked) image = std::move(**masked);
  return ai::crop_screenshot_for_ai(image, picture->x, picture->y, picture->crop_w, picture->crop_h,
                                    picture->action_type);
}

std::string fill_user_prompt(std::string_view transcript) {
  const std::string_view prompt = CORRECTION_USER_PROMPT;
  const std::size_t at = prompt.find("{}");
  std::string out(prompt.substr(0, at));
  out += transcript;
  out += prompt.substr(at + 2);
  return out;
}

std::vector<ai::ChatMessage> correction_messages(std::string_view transcript, const std::string& image) {
  json::OrderedValue user = fill_user_prompt(transcript);
  if (!image.empty()) {
    json::OrderedValue parts = json::OrderedValue::array();
    parts.push_back(json::OrderedValue{{"text", std::move(user)}, {"type", "text"}});
    parts.push_back(
        json::OrderedValue{{"image_url", {{"url", "data:image/jpeg;base64," + image}}}, {"type", "image_url"}});
    user = std::move(parts);
  }
  return {ai::ChatMessage{"system", CORRECTION_SYSTEM_PROMPT}, ai::ChatMessage{"user", std::move(user)}};
}

// The first 60 characters of a text for a log line.
std::string log_cut(std::string_view text) {
  return one_line(utf8::take_chars(utf8::repair(text), kCorrectionLogChars));
}

bool starts_and_ends_with(std::string_view s, std::string_view open, std::string_view close) {
  return s.size() >= open.size() + close.size() && s.starts_with(open) && s.ends_with(close);
}

}  // namespace

std::string append_to_description(std::string_view base, std::string_view text) {
  if (utf8::trim(base).empty()) return std::string(text);
  std::string out(base);
  out += "\n\n";
  out += text;
  return out;
}

std::string clean_correction_answer(std::string_view answer) {
  std::string text(utf8::trim(answer));
  struct Pair {
    std::string_view open, close;
    bool needs_three_bytes;
  };
  constexpr Pair kPairs[] = {{"\"", "\"", false},
                             {"'", "'", false},
                             {"\u201c", "\u201d", true},
                             {"\u2018", "\u2019", true},
                             {"\u300c", "\u300d", true}};
  for (const Pair& pair : kPairs) {
    if (pair.needs_three_bytes && text.size() < 3) continue;
    if (utf8::count_chars(text) > 1 && starts_and_ends_with(text, pair.open, pair.close))
      text = std::string(utf8::trim(
          std::string_view(text).substr(pair.open.size(), text.size() - pair.open.size() - pair.close.size())));
  }
  return text;
}

bool passes_length_guard(std::string_view transcript, std::string_view cleaned) {
  const std::size_t n = utf8::count_chars(transcript), m = utf8::count_chars(cleaned);
  return 2 * m >= n && m <= 3 * n / 2;
}

CorrectionOutcome correct_transcripts_with_ai(db::Connection& conn, const ai::AiConfig& config,
                                              const std::vector<TranscribedStep>& steps,
                                              const CorrectionServices& services) {
  CorrectionOutcome outcome;
  const std::size_t count = std::min(steps.size(), kMaxCorrectedSteps);
  for (std::size_t i = 0; i < count; ++i) {
    if (services.cancel && services.cancel->load()) break;
    const TranscribedStep& step = steps[i];
    auto messages = correction_messages(step.transcript, step_image(conn, step.step_id, services));
    Result<std::string> answer = error("");
    if (services.chat) {
      answer = services.chat(config, std::move(messages), kCorrectionMaxTokens);
    } else {
      ai::ChatOptions options;
      options.cancel = services.cancel;
      answer = ai::chat_completion(config, std::move(messages), kCorrectionMaxTokens, options);
    }
    if (!answer) {
      outcome.errors.push_back(answer.error());
      continue;
    }
    const std::string cleaned = clean_correction_answer(*answer);
    if (cleaned.empty() || cleaned == utf8::trim(step.transcript) || !passes_length_guard(step.transcript, cleaned)) {
      debug_log("[VOICE][AI-CORRECT] step " + step.step_id +
                " no change (identical / guard rejected: " + log_cut(*answer) + ")");
      continue;
    }
    // A stopped job writes nothing.
    if (services.cancel && services.cancel->load()) break;
    const std::string written = append_to_description(step.base_description, step.transcript);
    auto update = update_step_description(conn, step.step_id, [&](const std::string& current) {
      return current == written ? std::optional(append_to_description(step.base_description, cleaned)) : std::nullopt;
    });
    if (!update) {
      outcome.errors.push_back("写库失败：" + update.error());
    } else if (update->outcome != DescriptionWrite::written) {
      debug_log("[VOICE][AI-CORRECT] step " + step.step_id + " changed meanwhile, kept");
    } else {
      debug_log("[VOICE][AI-CORRECT] step " + step.step_id + " fixed: " + log_cut(step.transcript) + " -> " +
                log_cut(cleaned));
      ++outcome.corrected;
    }
  }
  return outcome;
}

}  // namespace sarvik::voice
