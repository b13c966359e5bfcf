#include "ai/pipeline.h"

#include <cstdlib>

#include "ai/sanitize.h"
#include "ai/screenshot_prep.h"
#include "core/base64.h"
#include "core/diagnostics.h"
#include "core/utf8.h"

namespace sarvik::ai {

const char* const kStepSystemPrompt =
    "你是一名专业的操作指南撰写专家，擅长把软件操作截图整理成简洁、专业的中文分步教程。\n"
    "\n"
    "能力：\n"
    "1. 识别界面元素（按钮、菜单、对话框、输入框、标签页、图标），并用规范的中文术语称呼它们；\n"
    "2. 根据截图中的界面状态推断用户执行了什么操作，标题以动词开头；\n"
    "3. 描述中突出操作对象与预期结果，不啰嗦。\n"
    "\n"
    "原则：\n"
    "- 每个标题 2-20 个字，必须包含动词（点击/输入/选择/拖拽/勾选/滚动/切换）；\n"
    "- 每个描述 10-200 个字，写明操作对象、位置与预期结果；\n"
    "- 按钮名称与界面文字按原文引用，其余内容用中文撰写；\n"
    "- 不要臆测截图中没有出现的元素；\n"
    "- 不要描述与目标无关的界面细节（颜色、形状），除非它们用于识别目标。\n"
    "\n"
    "表格/"
    "电子表格软件专项规则（当截图中出现单元格网格、列字母、行号、编辑栏或函数对话框时适用，如常见的电子表格软件）：\n"
    "- 标题必须包含精确的单元格引用（如「在 B22 输入公式」），禁止只写「点击单元格」这类模糊标题；\n"
    "- 涉及函数时写明函数名与打开入口（如「通过「公式」选项卡插入 VLOOKUP 函数」）；\n"
    "- 描述中给出关键参数及其取值；\n"
    "- 拖动填充柄时写明目标范围；\n"
    "- 可以引用窗口标题中的工作表或工作簿名称；\n"
    "- 排序与筛选写明列以及方向或条件；\n"
    "- 插入或删除行列时写明位置；\n"
    "- 复制与粘贴写明源范围与目标范围；\n"
    "- 设置单元格格式时写明格式；\n"
    "- 输入以等号开头的公式时用「输入公式」并尽量写出完整公式，输入普通文字或数字时用「输入」并写明单元格；\n"
    "- 图表与数据透视表写明类型与源数据范围；\n"
    "- 查找与替换写明查找值与替换值；\n"
    "- 合并单元格写明范围；\n"
    "- 条件格式与数据验证写明规则；\n"
    "- 跨工作表或跨工作簿引用时写明来源工作表或工作簿；\n"
    "- 窗口标题以工作表名称结尾时，表示操作发生在该工作表上。\n"
    "\n"
    "截图说明：你将收到一张截图，即操作后的截图，已裁剪为以点击位置为中心的 400×400 区域（没有有效坐标时为整张图），"
    "请据此判断用户执行了什么操作。\n"
    "\n"
    "输出要求：严格按以下 JSON 格式回答，不要添加任何解释：\n"
    "{\"title\": \"2-20字中文标题，动词开头\", \"description\": \"10-200字中文描述\", \"action_type\": "
    "\"click/input/select/scroll/navigate/other\", \"tip\": \"可选的操作提示或注意事项\"}";

namespace {

constexpr std::string_view kTarget = "sarvik::ai::pipeline";

constexpr std::string_view kForcedInstruction =
    "【强制指令】此步骤的 before 和 after 截图完全不同——用户执行的是窗口管理操作（关闭窗口、切换窗口、打开新应用等），"
    "而不是在 before 截图的界面上操作。你必须以录制的原始动作类型和原始标题为准来撰写描述，严禁根据 before "
    "截图中的网页内容猜测操作（如投稿、点赞等）。";
constexpr std::string_view kTwoShotsTargetApp =
    "【整软件】你将收到两张截图：第一张为操作前、第二张为操作后，请对比前后状态判断操作。";
constexpr std::string_view kTwoShotsSpreadsheet =
    "【表格软件】你将收到两张截图：第一张为操作前、第二张为操作后，请对比前后状态判断操作（如某区域被填充/复制）。";

std::string vision_suggestion(std::string_view provider_id) {
  if (provider_id == "yi") return "「yi-vision」";
  if (provider_id == "qwen") return "「qwen-vl-plus」或「qwen-vl-max」";
  if (provider_id == "zhipu" || provider_id == "sarvik-free") return "「glm-4.6v-flash」";
  if (provider_id == "doubao") return "「doubao-vision-pro-32k」";
  return "支持图片识别的视觉模型（如 gpt-4o、claude-3.5-sonnet 等）";
}

bool masked_domain(AiDomain d) { return d != AiDomain::spreadsheet && d != AiDomain::target_app; }

AiDomain domain_of(const std::optional<AiDomain>& fixed, std::string_view window_title) {
  return fixed ? *fixed : detect_domain(window_title);
}

// One picture through the redactor: masked, kept, or dropped on an error or
// when no redactor was handed down (never sent unmasked).
void redact_field(std::string& image, const PipelineServices& services) {
  if (image.empty()) return;
  if (!services.redactor) {
    diag::warn(kTarget, "[ai] 截图脱敏失败，丢弃该图（不裸传）：no screenshot redactor");
    image.clear();
    return;
  }
  auto masked = services.redactor(image, settings::RedactionConfig::defaults(), false);
  if (!masked) {
    diag::log(diag::Level::warn, kTarget, [&] { return "[ai] 截图脱敏失败，丢弃该图（不裸传）：" + masked.error(); });
    image.clear();
  } else if (*masked) {
    image = std::move(**masked);
  }
}

json::OrderedValue user_content(const std::string& prompt, const std::vector<const std::string*>& images) {
  if (images.empty()) return prompt;
  json::OrderedValue parts = json::OrderedValue::array();
  parts.push_back(text_part(prompt));
  for (const std::string* image : images) parts.push_back(image_part(*image));
  return parts;
}

}  // namespace

json::OrderedValue text_part(std::string text) {
  return json::OrderedValue{{"text", std::move(text)}, {"type", "text"}};
}

json::OrderedValue image_part(std::string_view image_base64) {
  return json::OrderedValue{{"image_url", {{"url", "data:image/jpeg;base64," + std::string(image_base64)}}},
                            {"type", "image_url"}};
}

AiDomain domain_from_mode(std::string_view mode) {
  if (mode == "spreadsheet") return AiDomain::spreadsheet;
  if (mode == "browser") return AiDomain::browser;
  if (mode == "code") return AiDomain::code;
  if (mode == "terminal") return AiDomain::terminal;
  if (mode == "target_app") return AiDomain::target_app;
  return AiDomain::other;
}

bool screens_differ_completely(std::string_view before_base64, std::string_view after_base64) {
  if (before_base64.empty() || after_base64.empty()) return false;
  const auto before = base64::decode(before_base64);
  const auto after = base64::decode(after_base64);
  if (!before || !after) return false;
  const std::size_t shorter = std::min(before->size(), after->size());
  if (shorter == 0) return false;
  std::uint64_t sum = 0;
  std::uint64_t compared = 0;
  for (std::size_t at = 0; at < shorter; at += 30, ++compared)
    sum += static_cast<std::uint64_t>(std::abs(int((*before)[at]) - int((*after)[at])));
  return sum / compared > 60;
}

std::vector<AiStepInput> prepare_steps_for_ai(std::vector<AiStepInput> steps) {
  for (AiStepInput& s : steps) {
    s.screenshot = crop_screenshot_for_ai(s.screenshot, s.x, s.y, s.crop_w, s.crop_h, s.action_type);
    s.before_screenshot = crop_screenshot_for_ai(s.before_screenshot, s.x, s.y, s.crop_w, s.crop_h, s.action_type);
    s.title = sanitize_text(s.title);
    s.description = sanitize_text(s.description);
    s.window_title = sanitize_text(s.window_title);
  }
  return steps;
}

std::string build_step_prompt(const AiStepInput& step, std::uint64_t n, std::optional<AiDomain> fixed,
                              const std::optional<std::string>& target_app) {
  std::string window_line = step.window_title.empty() ? "" : "操作窗口：" + step.window_title + "\n";
  std::string action_line = step.action_type.empty() ? "" : "录制动作类型：" + step.action_type + "\n";
  // A target-application run still names the kind of each window.
  const AiDomain hint_domain = !fixed || *fixed == AiDomain::target_app ? detect_domain(step.window_title) : *fixed;
  std::string prompt = "请为以下第 " + std::to_string(n) + " 个操作步骤生成中文标题、描述、操作类型和提示。\n\n";
  if (target_app) prompt += target_app_hint(*target_app);
  prompt += window_line;
  prompt += action_line;
  prompt += domain_hint(hint_domain);
  prompt += "原始标题：" + step.title + "\n";
  prompt += "原始描述：" + step.description + "\n\n";
  prompt +=
      "请结合截图推断用户实际执行的操作，并以 JSON 格式回答。\n输出 JSON：\n"
      "{\"title\": \"...\", \"description\": \"...\", \"action_type\": \"click/input/select/scroll/navigate/other\", "
      "\"tip\": \"...\"}\n\n";
  prompt +=
      "要求：\n"
      "- title：2-20 个字，以动作动词开头（动作在前），页面或位置信息放在末尾的全角括号（）中，不要放在前面；\n"
      "- description：10-200 个字，写明操作对象、位置与预期结果；\n"
      "- action_type：取值为 click（点击）/ input（输入）/ select（选择）/ scroll（滚动）/ navigate（导航）/ "
      "other（其他）之一；\n"
      "- tip：操作提示或注意事项，没有时为空字符串。\n\n";
  prompt +=
      "【最重要的规则】录制动作类型和原始标题来自用户的真实操作，是撰写的基准。你的任务是润色标题和描述的措辞（统一表述"
      "、"
      "更清楚地描述界面），严禁改变操作对象或动作含义；即使截图看起来像别的操作，也以录制的动作为准。\n\n";
  prompt +=
      "特别注意：如果操作后的截图显示的是完全不同的窗口或桌面，而不是被操作的界面，那么该操作很可能是窗口管理（关闭窗口"
      "、"
      "切换标签页、最小化），此时请根据录制动作类型和原始标题描述操作；严禁把关闭浏览器描述成网页内的操作（如投稿、点赞"
      "）。\n";
  return prompt;
}

namespace {

std::string time_limit_text(std::chrono::milliseconds limit) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  const std::string span = seconds >= 60 && seconds % 60 == 0 ? std::to_string(seconds / 60) + " 分钟"
                                                              : std::to_string(std::max<long long>(seconds, 1)) + " 秒";
  return "AI 生成已到总时限（" + span + "），此步骤未生成";
}

}  // namespace

Result<AiGenerationResult> generate_steps_pipeline(AiConfig config, AiGenerationRequest request,
                                                   const PipelineServices& services) {
  std::vector<AiStepInput>& steps = request.steps;
  for (const AiStepInput& s : steps) {
    if (s.screenshot.empty() && s.before_screenshot.empty()) continue;
    if (!is_vision_model(config.provider.model)) {
      return error("当前模型「" + config.provider.model +
                   "」不支持图片识别。录制中的步骤包含截图，需要视觉模型才能分析。" + "请到设置中将模型切换为" +
                   vision_suggestion(config.provider.id) + "。");
    }
    break;
  }

  std::optional<AiDomain> fixed;
  if (request.target_app)
    fixed = AiDomain::target_app;
  else if (request.domain_mode)
    fixed = domain_from_mode(*request.domain_mode);

  for (AiStepInput& s : steps) {
    const AiDomain d = domain_of(fixed, s.window_title);
    if (masked_domain(d)) {
      redact_field(s.screenshot, services);
      redact_field(s.before_screenshot, services);
    } else {
      diag::log(diag::Level::info, kTarget,
                [&] { return "[ai] 跳过脱敏（领域=" + std::string(display_name(d)) + "）：" + s.window_title; });
    }
  }

  std::vector<std::string> full_shots;
  std::vector<std::string> full_befores;
  full_shots.reserve(steps.size());
  full_befores.reserve(steps.size());
  for (const AiStepInput& s : steps) {
    full_shots.push_back(s.screenshot);
    full_befores.push_back(s.before_screenshot);
  }
  const std::vector<AiStepInput> prepared = prepare_steps_for_ai(std::move(steps));

  AiGenerationResult result;
  std::vector<std::optional<std::string>> answers(prepared.size());
  ChatOptions chat_options;
  chat_options.deadline = std::chrono::steady_clock::now() + services.time_limit;
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    const AiStepInput& s = prepared[i];
    const std::uint64_t n = i + 1;
    if (std::chrono::steady_clock::now() >= *chat_options.deadline) {
      result.errors.push_back("Step " + std::to_string(n) + " LLM error: " + time_limit_text(services.time_limit));
      continue;
    }
    std::string prompt = build_step_prompt(s, n, fixed, request.target_app);
    if (screens_differ_completely(full_befores[i], full_shots[i]))
      prompt = std::string(kForcedInstruction) + "\n\n" + prompt;
    const AiDomain d = domain_of(fixed, s.window_title);
    std::vector<const std::string*> images;
    if (masked_domain(d)) {
      if (!s.screenshot.empty()) images.push_back(&s.screenshot);
    } else {
      if (!full_befores[i].empty()) {
        prompt += "\n";
        prompt += d == AiDomain::spreadsheet ? kTwoShotsSpreadsheet : kTwoShotsTargetApp;
        images.push_back(&full_befores[i]);
      }
      if (!full_shots[i].empty()) images.push_back(&full_shots[i]);
    }
    std::vector<ChatMessage> messages;
    messages.push_back({"system", json::OrderedValue(kStepSystemPrompt)});
    messages.push_back({"user", user_content(prompt, images)});
    auto answer = services.chat ? services.chat(config, std::move(messages), kStepMaxTokens)
                                : chat_completion(config, std::move(messages), kStepMaxTokens, chat_options);
    if (answer)
      answers[i] = std::move(*answer);
    else
      result.errors.push_back("Step " + std::to_string(n) + " LLM error: " + answer.error());
  }

  for (std::size_t i = 0; i < prepared.size(); ++i) {
    if (!answers[i]) continue;
    const std::string n = std::to_string(i + 1);
    auto parsed = parse_step_output(*answers[i], prepared[i].action_type);
    if (!parsed) {
      result.errors.push_back("Step " + n + " parse error: " + parsed.error());
      continue;
    }
    StepOutput output = std::move(*parsed);
    if (utf8::trim(output.title).empty()) {
      result.errors.push_back("Step " + n + " validation: title is empty");
      continue;
    }
    if (utf8::trim(output.description).empty()) {
      result.errors.push_back("Step " + n + " validation: description is empty");
      continue;
    }
    output.title = utf8::truncate_with_ellipsis(output.title, kGeneratedTitleMax);
    result.outputs.push_back({i + 1, std::move(output)});
  }
  return result;
}

}  // namespace sarvik::ai
