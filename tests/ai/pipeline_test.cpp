#include "ai/pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/screenshot_prep.h"
#include "core/base64.h"
#include "core/image_codec.h"
#include "core/json_write.h"
#include "support/chat_reply.h"
#include "support/stub_server.h"

namespace sarvik::ai {
namespace {

// A striped JPEG, so that the crop around a click is not blank.
std::string picture(std::uint32_t w, std::uint32_t h, std::uint8_t shade) {
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
      p[0] = std::uint8_t((x * 7 + shade) % 256);
      p[1] = std::uint8_t((y * 5) % 256);
      p[2] = shade;
      p[3] = 255;
    }
  return base64::encode(*codec::encode_jpeg(w, h, rgba.data(), 85));
}

const std::string kShot = picture(800, 600, 10);
const std::string kBefore = picture(800, 600, 200);
const std::string kMasked = picture(800, 600, 90);

AiConfig vision_config() {
  AiConfig c;
  c.provider = {"qwen", "Qwen", "http://127.0.0.1:1", "qwen-vl-plus"};
  c.api_key = "k";
  return c;
}

struct Sent {
  std::vector<std::vector<ChatMessage>> calls;
};

const char* const kAnswer =
    R"({"title":"点击保存","description":"点击工具栏中的保存按钮","action_type":"click","tip":""})";

PipelineServices services_with(Sent& sent, ScreenshotRedactor redactor, std::vector<Result<std::string>> answers = {}) {
  PipelineServices s;
  s.redactor = std::move(redactor);
  s.chat = [&sent, answers = std::move(answers)](const AiConfig&, std::vector<ChatMessage> messages,
                                                 std::uint32_t max_tokens) -> Result<std::string> {
    EXPECT_EQ(max_tokens, 1024u);
    const std::size_t i = sent.calls.size();
    sent.calls.push_back(std::move(messages));
    return i < answers.size() ? answers[i] : Result<std::string>(std::string(kAnswer));
  };
  return s;
}

struct RedactorLog {
  int calls = 0;
};
ScreenshotRedactor masking(RedactorLog& log) {
  return [&log](std::string_view, const settings::RedactionConfig& config,
                bool block) -> Result<std::optional<std::string>> {
    ++log.calls;
    EXPECT_EQ(config, settings::RedactionConfig::defaults());
    EXPECT_FALSE(block);
    return std::optional<std::string>(kMasked);
  };
}

AiStepInput step(std::string window, std::string shot, std::string before = "") {
  AiStepInput s;
  s.title = "点击 按钮";
  s.description = "说明";
  s.action_type = "click";
  s.window_title = std::move(window);
  s.screenshot = std::move(shot);
  s.before_screenshot = std::move(before);
  s.x = 400;
  s.y = 300;
  return s;
}

std::string url(const std::string& image) { return "data:image/jpeg;base64," + image; }

// A provider on a loopback stub: the pipeline's own chat client sends the
// requests, so what is checked is what would leave the machine.
struct StubProvider {
  sarvik::testing::StubServer stub;
  AiConfig config = vision_config();

  StubProvider() { config.provider.base_url = stub.url("/v1"); }
  void answer(int times) {
    for (int i = 0; i < times; ++i) stub.push(200, sarvik::testing::chat_reply(kAnswer));
  }
  PipelineServices services(ScreenshotRedactor redactor) const {
    PipelineServices s;
    s.redactor = std::move(redactor);
    return s;
  }
};

// The body the client sends for one step: the system prompt, then the user
// content, as written on the wire.
std::string request_body(const std::string& model, const std::string& user_content) {
  return R"({"model":)" + json::quote(model) + R"(,"messages":[{"role":"system","content":)" +
         json::quote(kStepSystemPrompt) + R"(},{"role":"user","content":)" + user_content +
         R"(}],"max_tokens":1024,"temperature":0.3})";
}
std::string with_images(const std::string& prompt, const std::vector<std::string>& images) {
  std::string out = R"([{"text":)" + json::quote(prompt) + R"(,"type":"text"})";
  for (const auto& i : images) out += R"(,{"image_url":{"url":")" + url(i) + R"("},"type":"image_url"})";
  return out + "]";
}
// The prompt of the one request the stub received.
std::string sent_prompt(const StubProvider& p) {
  const auto body = json::Value::parse(p.stub.requests().at(0).body);
  const auto& content = body["messages"][1]["content"];
  return content.is_string() ? content.get<std::string>() : content[0]["text"].get<std::string>();
}

TEST(StepPipeline, RequestBodiesPerDomain) {
  const std::string crop_masked = crop_screenshot_for_ai(kMasked, 400, 300, std::nullopt, std::nullopt, "click");
  ASSERT_NE(crop_masked, kMasked);
  const std::string app_hint_start = "录制目标软件：WPS Office";
  struct Case {
    const char* name;
    std::optional<std::string> mode;
    std::optional<std::string> target;
    const char* window;
    int redactions;
    std::vector<std::string> images;
    std::string prompt_tail;
    bool browser_hint;
  };
  const Case cases[] = {
      {"code: the masked screenshot cropped",
       std::nullopt,
       std::nullopt,
       "main.rs - Visual Studio Code",
       2,
       {crop_masked},
       "",
       false},
      {"spreadsheet: before and after whole",
       "spreadsheet",
       std::nullopt,
       "无标题",
       0,
       {kBefore, kShot},
       "\n【表格软件】你将收到两张截图：第一张为操作前、第二张为操作后，请对比前后状态判断操作（如某区域被填充/"
       "复制）。",
       false},
      {"a target application overrides browser",
       "browser",
       "et.exe",
       "新闻 - Google Chrome",
       0,
       {kBefore, kShot},
       "\n【整软件】你将收到两张截图：第一张为操作前、第二张为操作后，请对比前后状态判断操作。",
       true},
      {"Browser with a capital is other", "Browser", std::nullopt, "新闻 - Google Chrome", 2, {crop_masked}, "", false},
  };
  for (const Case& c : cases) {
    StubProvider provider;
    provider.answer(1);
    RedactorLog log;
    AiGenerationRequest request{{step(c.window, kShot, kBefore)}, c.mode, c.target};
    auto result = generate_steps_pipeline(provider.config, request, provider.services(masking(log)));
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    ASSERT_EQ(provider.stub.request_count(), 1u) << c.name;
    EXPECT_EQ(log.calls, c.redactions) << c.name;
    const std::string prompt = sent_prompt(provider);
    EXPECT_EQ(provider.stub.requests()[0].body, request_body("qwen-vl-plus", with_images(prompt, c.images))) << c.name;
    EXPECT_TRUE(prompt.ends_with(c.prompt_tail)) << c.name;
    // A target application names itself and each window's kind; an unknown mode gives no hint.
    EXPECT_EQ(prompt.find("【浏览器/网页】") != std::string::npos, c.browser_hint) << c.name;
    EXPECT_EQ(prompt.find(app_hint_start) != std::string::npos, c.target.has_value()) << c.name;
    ASSERT_EQ(result->outputs.size(), 1u);
    EXPECT_EQ(result->outputs[0].output.title, "点击保存");
  }
}

TEST(StepPipeline, UnmaskablePicturesAreDroppedNeverSentBare) {
  const std::string crop_shot = crop_screenshot_for_ai(kShot, 400, 300, std::nullopt, std::nullopt, "click");
  const struct {
    const char* name;
    ScreenshotRedactor redactor;
    bool text_only;
  } cases[] = {
      {"nothing to mask keeps the picture",
       [](std::string_view, const settings::RedactionConfig&, bool) -> Result<std::optional<std::string>> {
         return std::optional<std::string>();
       },
       false},
      {"a failed mask drops it",
       [](std::string_view, const settings::RedactionConfig&, bool) -> Result<std::optional<std::string>> {
         return error("ocr failed");
       },
       true},
      {"the default, no redactor, drops it", nullptr, true},
  };
  for (const auto& c : cases) {
    StubProvider provider;
    provider.answer(1);
    AiGenerationRequest request{{step("main.rs - Visual Studio Code", kShot, kBefore)}, std::nullopt, std::nullopt};
    auto result = generate_steps_pipeline(provider.config, request, provider.services(c.redactor));
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
    ASSERT_EQ(provider.stub.request_count(), 1u) << c.name;
    const std::string prompt = sent_prompt(provider);
    EXPECT_EQ(provider.stub.requests()[0].body,
              request_body("qwen-vl-plus", c.text_only ? json::quote(prompt) : with_images(prompt, {crop_shot})))
        << c.name;
    // Neither whole picture leaves the machine, masked or not.
    EXPECT_EQ(provider.stub.requests()[0].body.find(kShot), std::string::npos) << c.name;
    EXPECT_EQ(provider.stub.requests()[0].body.find(kBefore), std::string::npos) << c.name;
    EXPECT_EQ(result->outputs.size(), 1u) << c.name;
  }
}

TEST(StepPipeline, VisionRefusalSendsNothing) {
  const struct {
    const char* provider;
    const char* suggestion;
  } cases[] = {
      {"zhipu", "「glm-4.6v-flash」"},
      {"someone", "支持图片识别的视觉模型（如 gpt-4o、claude-3.5-sonnet 等）"},
  };
  for (const auto& c : cases) {
    StubProvider provider;
    provider.answer(2);
    RedactorLog log;
    provider.config.provider.id = c.provider;
    provider.config.provider.model = "glm-4-flash";
    AiGenerationRequest request{{step("a", ""), step("b", "", kBefore)}, std::nullopt, std::nullopt};
    auto result = generate_steps_pipeline(provider.config, request, provider.services(masking(log)));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              std::string("当前模型「glm-4-flash」不支持图片识别。录制中的步骤包含截图，需要视觉模型才能分析。") +
                  "请到设置中将模型切换为" + c.suggestion + "。");
    EXPECT_EQ(provider.stub.request_count(), 0u);
    EXPECT_EQ(log.calls, 0);
  }
  // Without pictures any model runs, with plain-text prompts.
  StubProvider provider;
  provider.answer(1);
  provider.config.provider.model = "glm-4-flash";
  auto result =
      generate_steps_pipeline(provider.config, {{step("a", "")}, std::nullopt, std::nullopt}, provider.services({}));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_EQ(provider.stub.request_count(), 1u);
  EXPECT_EQ(provider.stub.requests()[0].body, request_body("glm-4-flash", json::quote(sent_prompt(provider))));
}

TEST(StepPipeline, FailuresAreCollectedPerStepInOrder) {
  Sent sent;
  const std::string long_title =
      R"({"title":"  一二三四五六七八九十甲  ","description":"d","action_type":"click","tip":"t"})";
  std::vector<Result<std::string>> answers = {
      Result<std::string>(long_title),
      Result<std::string>(error("HTTP 500")),
      Result<std::string>(
          std::string(R"({"title":"一二三四五六七八九十","description":"d","action_type":"click","tip":""})")),
      Result<std::string>(std::string("no json at all")),
      Result<std::string>(std::string(R"({"title":"   ","description":"","action_type":"click","tip":""})")),
      Result<std::string>(std::string(R"({"title":"t","description":" ","action_type":"click","tip":""})")),
  };
  std::vector<AiStepInput> steps;
  for (int i = 0; i < 6; ++i) steps.push_back(step("w", ""));
  auto result = generate_steps_pipeline(vision_config(), {steps, std::nullopt, std::nullopt},
                                        services_with(sent, {}, std::move(answers)));
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->outputs.size(), 2u);
  EXPECT_EQ(result->outputs[0].position, 1u);
  EXPECT_EQ(result->outputs[0].output.title, "一二三四五六七八九十…");
  EXPECT_EQ(result->outputs[0].output.tip, "t");
  EXPECT_EQ(result->outputs[1].position, 3u);
  EXPECT_EQ(result->outputs[1].output.title, "一二三四五六七八九十");
  ASSERT_EQ(result->errors.size(), 4u);
  EXPECT_EQ(result->errors[0], "Step 2 LLM error: HTTP 500");
  EXPECT_EQ(result->errors[1],
            "Step 4 parse error: invalid escape at line 1 column (details logged). Raw AI response: no json at all");
  EXPECT_EQ(result->errors[2], "Step 5 validation: title is empty");
  EXPECT_EQ(result->errors[3], "Step 6 validation: description is empty");

  Sent none;
  auto empty = generate_steps_pipeline(vision_config(), {}, services_with(none, {}));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->outputs.empty() && empty->errors.empty() && none.calls.empty());
}

TEST(StepPipeline, ForcedInstructionOnlyWhenTheFilesDifferCompletely) {
  const auto b64 = [](std::string bytes) { return base64::encode(bytes); };
  const struct {
    const char* name;
    std::string before;
    std::string after;
    bool differ;
  } cases[] = {
      {"identical", b64(std::string(90, 'a')), b64(std::string(90, 'a')), false},
      {"one missing", "", b64(std::string(90, 'a')), false},
      {"far apart", b64(std::string(90, '\x00')), b64(std::string(90, '\xff')), true},
      // 30 bytes compare offset 0 only.
      {"30 bytes", b64(std::string(1, '\x00') + std::string(29, 'a')),
       b64(std::string(1, '\x00') + std::string(29, '\xff')), false},
      // 31 bytes compare offsets 0 and 30: (0 + 244) / 2 > 60.
      {"31 bytes", b64(std::string(31, '\x00')), b64(std::string(30, '\x00') + std::string(1, '\xf4')), true},
      {"not base64", "@@@", b64(std::string(90, '\xff')), false},
  };
  for (const auto& c : cases) EXPECT_EQ(screens_differ_completely(c.before, c.after), c.differ) << c.name;

  Sent sent;
  AiStepInput s = step("data - Excel", b64(std::string(90, '\xff')), b64(std::string(90, '\x00')));
  auto result = generate_steps_pipeline(vision_config(), {{s}, std::nullopt, std::nullopt}, services_with(sent, {}));
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(sent.calls.size(), 1u);
  const std::string prompt = sent.calls[0][1].content[0]["text"].get<std::string>();
  EXPECT_TRUE(prompt.starts_with("【强制指令】")) << prompt.substr(0, 40);
  EXPECT_NE(prompt.find("。\n\n请为以下第 1 个操作步骤"), std::string::npos);
}

TEST(BuildStepPrompt, PiecesInOrderFromTheSanitisedStep) {
  AiStepInput s = step("Book1.xlsx - Excel", "");
  s.title = "电话13812345678";
  auto prepared = prepare_steps_for_ai({s});
  const std::string prompt = build_step_prompt(prepared[0], 7, AiDomain::target_app, std::string("Notepad.exe"));
  EXPECT_TRUE(
      prompt.starts_with("请为以下第 7 个操作步骤生成中文标题、描述、操作类型和提示。\n\n"
                         "录制目标软件：Notepad.exe。\n操作窗口：Book1.xlsx - Excel\n录制动作类型：click\n"
                         "【表格软件】"))
      << prompt;
  EXPECT_NE(prompt.find("原始标题：电话[已隐藏]\n原始描述：说明\n\n"), std::string::npos);
  EXPECT_NE(prompt.find("输出 JSON：\n{\"title\": \"...\""), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("\n"));
}

TEST(StepPipeline, AHangingProviderEndsTheRunAtItsTimeLimit) {
  StubProvider provider;
  sarvik::testing::StubReply hang;
  hang.delay = std::chrono::seconds(60);
  for (int i = 0; i < 3; ++i) provider.stub.push(hang);
  PipelineServices services = provider.services({});
  services.time_limit = std::chrono::milliseconds(1500);
  AiGenerationRequest request{{step("a", ""), step("b", ""), step("c", "")}, std::nullopt, std::nullopt};
  const auto start = std::chrono::steady_clock::now();
  auto result = generate_steps_pipeline(provider.config, request, services);
  // Without the limit the first step alone would wait five times 120 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->outputs.empty());
  ASSERT_EQ(result->errors.size(), 3u);
  EXPECT_NE(result->errors[0].find("the job's time limit ran out"), std::string::npos) << result->errors[0];
  EXPECT_NE(result->errors[0].find("已到总时限"), std::string::npos) << result->errors[0];
  EXPECT_EQ(result->errors[1], "Step 2 LLM error: AI 生成已到总时限（1 秒），此步骤未生成");
  EXPECT_EQ(result->errors[2], "Step 3 LLM error: AI 生成已到总时限（1 秒），此步骤未生成");
  EXPECT_EQ(provider.stub.request_count(), 1u);
}

}  // namespace
}  // namespace sarvik::ai
