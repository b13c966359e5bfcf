#include "voice/correction.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/base64.h"
#include "core/image_codec.h"
#include "core/paths.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "redaction/screenshot_mask.h"
#include "support/stub_server.h"
#include "voice_fixture.h"

namespace sarvik::voice {
namespace {

using sarvik::testing::StubServer;
using testing::chat_answer;

TEST(CorrectionAnswer, QuotesArePeeledOncePerPairInOrder) {
  struct Case {
    const char* answer;
    const char* cleaned;
  };
  const Case cases[] = {
      {"  复制文件 \n", "复制文件"},
      {"\"「复制文件」\"", "复制文件"},      // ASCII outside, then the corner brackets
      {"「\"复制文件\"」", "\"复制文件\""},  // the ASCII pair was tried first and is kept
      {"\" '复制' \"", "复制"},              // each peel trims again
      {"\u201c粘贴\u201d", "粘贴"},
      {"\u2018粘贴\u2019", "粘贴"},
      {"\"", "\""},  // one character is no pair
      {"\"\"", ""},
      {"「」", ""},
      {"「「复制」」", "「复制」"},  // at most once per pair
  };
  for (const Case& c : cases) EXPECT_EQ(clean_correction_answer(c.answer), c.cleaned) << c.answer;
}

TEST(CorrectionAnswer, LengthGuardAllowsHalfToOneAndAHalfTimes) {
  const std::string ten = "一二三四五六七八九十";
  struct Case {
    std::string transcript;
    std::size_t answer_chars;
    bool passes;
  };
  const Case cases[] = {{ten, 5, true},   {ten, 15, true}, {ten, 4, false},
                        {ten, 16, false}, {"好", 1, true}, {"好", 2, false}};
  for (const Case& c : cases) {
    std::string answer;
    for (std::size_t i = 0; i < c.answer_chars; ++i) answer += "字";
    EXPECT_EQ(passes_length_guard(c.transcript, answer), c.passes) << c.transcript << " / " << c.answer_chars;
  }
}

class Correction : public testing::VoiceDbTest {
 protected:
  Correction() {
    config.provider = {"zhipu", "智谱", stub.url(), "glm-4v-flash"};
    config.api_key = "user-chat-key";
  }

  // The step as the job left it: the transcript appended to its base.
  TranscribedStep transcribed(const std::string& id, int order, const std::string& base, const std::string& text,
                              const std::string& screenshot = "") {
    add_step(id, order, append_to_description(base, text), 0, screenshot);
    return {id, base, text};
  }

  CorrectionOutcome run(const std::vector<TranscribedStep>& steps) {
    return correct_transcripts_with_ai(conn_, config, steps, services);
  }

  static json::Value user_content(const sarvik::testing::StubRequest& request) {
    return json::Value::parse(request.body)["messages"][1]["content"];
  }

  StubServer stub;
  ai::AiConfig config;
  CorrectionServices services;
};

TEST_F(Correction, AcceptedAnswersReplaceTheTranscriptAndRefusedOnesAreOnlyLogged) {
  const std::vector<TranscribedStep> steps{
      transcribed("s1", 0, "点击按钮", "不复这一段"),
      transcribed("s2", 1, "  \n", "铁贴到这里"),
      transcribed("s3", 2, "", "打开设置"),
      transcribed("s4", 3, "原说明", "保存文件"),
  };
  stub.push(200, chat_answer("「复制这一段」"));
  stub.push(200, chat_answer("粘贴到这里"));
  stub.push(200, chat_answer("  打开设置  "));                        // unchanged apart from blanks
  stub.push(200, chat_answer("保存文件并且把它发送给所有的同事们"));  // rewritten: too long

  const CorrectionOutcome outcome = run(steps);
  EXPECT_EQ(outcome.corrected, 2u);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(description("s1"), "点击按钮\n\n复制这一段");
  EXPECT_EQ(description("s2"), "粘贴到这里");  // a blank base gives the text alone
  EXPECT_EQ(description("s3"), "打开设置");
  EXPECT_EQ(description("s4"), "原说明\n\n保存文件");
  EXPECT_EQ(logged("[VOICE][AI-CORRECT] step s1 fixed: "),
            std::vector<std::string>{"[VOICE][AI-CORRECT] step s1 fixed: 不复这一段 -> 复制这一段"});
  EXPECT_EQ(
      logged("[VOICE][AI-CORRECT] step s3 no change"),
      std::vector<std::string>{"[VOICE][AI-CORRECT] step s3 no change (identical / guard rejected:   打开设置  )"});
  EXPECT_EQ(logged("[VOICE][AI-CORRECT] step s4 no change").size(), 1u);
}

TEST_F(Correction, SendsTheExactPromptsAsTextAloneWithoutAScreenshot) {
  // A redactor is there, but the screenshot file is gone.
  services.redactor = [](std::string_view, const settings::RedactionConfig&, bool) {
    return Result<std::optional<std::string>>(std::nullopt);
  };
  const auto step = transcribed("s1", 0, "", "不至文件", (paths::app_data_dir() / "gone.png").string());
  stub.push(200, chat_answer("复制文件"));
  EXPECT_EQ(run({step}).corrected, 1u);

  ASSERT_EQ(stub.request_count(), 1u);
  const auto body = json::Value::parse(stub.requests()[0].body);
  EXPECT_EQ(body["max_tokens"], 1024);
  EXPECT_EQ(body["messages"][0]["content"], "你是语音识别校对助手。你只修正同音/近音错字，绝不添加、改写或删减内容。");
  const std::string lines[] = {
      "你在校对一段语音识别结果。用户边操作电脑边说话，说的话被语音识别转写成了下面的文字。识别可能产生同音字/"
      "近音字错误，且操作词的**首字**最易错。实测常见错型：「复制」误成「不复」「不至」「就是」；「拖拽」误成「拖住」；"
      "「粘贴」误成「铁贴」；「下一个」误成「下个」。",
      "",
      "【原始转写】",
      "不至文件",
      "",
      "后面会附上这一步操作时的屏幕截图。截图上有按钮、链接、菜单等**界面文字**，是校对操作词最可靠的依据。",
      "",
      "校对规则（必须严格遵守）：",
      "1. 优先用截图上的界面文字（按钮/链接/菜单名）校准转写里的词，只修正同音字/近音字/漏字级别的差异；",
      "2. 原文 12 字以内且与截图界面明显对不上时，允许按截图上的界面文字整句校准；",
      "3. 除上述两类修正外禁止改写句式、调整语序，禁止添加原文和截图都支持不了的任何内容（位置、步骤数一律禁止编造）；",
      "4. 截图无法确认、且不确定是不是错字的地方，一律保持原样；",
      "5. 只输出修正后的文字本身，不要任何解释、引号或前缀。",
  };
  std::string want = lines[0];
  for (std::size_t i = 1; i < std::size(lines); ++i) want += "\n" + lines[i];
  EXPECT_EQ(body["messages"][1]["content"], want);
}

TEST_F(Correction, OnlyThirtyStepsAreSentAndFailuresAreOneErrorEach) {
  std::vector<TranscribedStep> steps;
  for (int i = 0; i < 31; ++i) {
    steps.push_back(transcribed("s" + std::to_string(i), i, "", "第" + std::to_string(i) + "步文字"));
    stub.push(400, R"({"error":{"message":"bad request"}})");
  }
  const CorrectionOutcome outcome = run(steps);
  EXPECT_EQ(stub.request_count(), 30u);
  EXPECT_EQ(outcome.corrected, 0u);
  ASSERT_EQ(outcome.errors.size(), 30u);
  EXPECT_NE(outcome.errors[0].find("bad request"), std::string::npos) << outcome.errors[0];
  for (int i = 0; i < 31; ++i) EXPECT_EQ(description("s" + std::to_string(i)), "第" + std::to_string(i) + "步文字");
}

TEST_F(Correction, ADescriptionEditedMeanwhileIsKept) {
  const auto step = transcribed("s1", 0, "说明", "不复文件");
  set_description("s1", "用户改过的说明");
  stub.push(200, chat_answer("复制文件"));
  const CorrectionOutcome outcome = run({step});
  EXPECT_EQ(outcome.corrected, 0u);
  EXPECT_TRUE(outcome.errors.empty());
  EXPECT_EQ(description("s1"), "用户改过的说明");
  EXPECT_EQ(logged("[VOICE][AI-CORRECT] step s1 changed meanwhile, kept").size(), 1u);
}

// The screenshot goes through the real masking before it leaves: the picture
// the model receives no longer shows the e-mail address.
TEST_F(Correction, TheScreenshotArrivesMasked) {
  using namespace std::chrono_literals;
  platform::Platform platform = platform::null_platform();
  platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  services.redactor = [&platform](std::string_view image, const settings::RedactionConfig& redaction, bool block) {
    return redaction::redact_ai_screenshot(platform, image, redaction::Detector(redaction), block, 120s);
  };
  const auto picture = recorder::testing::render_text_lines(
      900, 300, {{"Mail alice@example.com", 60, 60, 34}, {"Open the settings", 60, 180, 34}});
  ASSERT_TRUE(paths::ensure_private_dir(paths::app_data_dir()).ok());
  const auto path = paths::app_data_dir() / "shot.png";
  ASSERT_TRUE(recorder::testing::write_png_file(path, picture.image));

  auto engine = platform::tesseract::TesseractOcr::engine_for("eng");
  ASSERT_TRUE(engine.ok()) << engine.error();
  const auto read_text = [&](const platform::Image& image) {
    auto lines = (*engine)->recognize(image, [] { return false; });
    std::string all;
    if (lines)
      for (const auto& line : *lines) all += line.text + "\n";
    return all;
  };
  ASSERT_NE(read_text(picture.image).find("alice@example.com"), std::string::npos);

  const auto step = transcribed("s1", 0, "", "打开设置", path.string());
  stub.push(200, chat_answer("打开设置"));
  (void)run({step});
  ASSERT_EQ(stub.request_count(), 1u);
  const auto content = user_content(stub.requests()[0]);
  ASSERT_TRUE(content.is_array()) << content.dump();
  const std::string url = content[1]["image_url"]["url"];
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  const auto jpeg = base64::decode(url.substr(prefix.size()));
  ASSERT_TRUE(jpeg.ok());
  auto decoded = codec::decode_image(std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  platform::Image received(decoded->width, decoded->height);
  received.rgba = decoded->rgba;
  const std::string seen = read_text(received);
  EXPECT_EQ(seen.find("alice@example.com"), std::string::npos) << seen;
  EXPECT_NE(seen.find("settings"), std::string::npos) << seen;
}

}  // namespace
}  // namespace sarvik::voice
