#include "editor/ai_generate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "editor_fixture.h"

namespace sarvik::editor {
namespace {

TEST(SummarizeFailureReasons, GroupsByReasonMostFrequentFirst) {
  const std::string k160(160, 'a');
  const struct {
    const char* name;
    std::vector<std::string> errors;
    std::string want;
  } cases[] = {
      {"the step number is dropped", {"Step 3 LLM error: 超时"}, "LLM error: 超时"},
      {"twice before once",
       {"Step 1 parse error: x", "Step 2 LLM error: y", "Step 3 LLM error: y"},
       "LLM error: y（×2）；parse error: x"},
      {"only the first three", {"Step 1 a", "Step 2 b", "Step 3 c", "Step 4 d"}, "a；b；c"},
      {"not a step text, or Step and one word", {"boom", "Step x", "boom"}, "boom（×2）；Step x"},
      {"160 characters stay", {k160}, k160},
      {"161 are cut", {k160 + "b"}, std::string(157, 'a') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize_failure_reasons(c.errors), c.want) << c.name;
}

TEST(SummarizeGeneration, FourOutcomes) {
  const std::vector<std::string> errs = {"Step 3 LLM error: e"};
  const struct {
    std::size_t ok, total, failed;
    bool success;
    std::string text;
  } cases[] = {
      {5, 5, 0, true, "AI 生成完成：全部 5 个步骤已生成"},
      {4, 5, 1, true, "AI 生成完成：4 / 5 个步骤已生成（1 个失败）。原因：LLM error: e"},
      {0, 1, 1, false, "1 个步骤全部失败。原因：LLM error: e"},
      {0, 0, 0, false, "未生成任何步骤。请检查 AI 服务商配置"},
  };
  for (const auto& c : cases) {
    auto got = summarize_generation(c.ok, c.total, c.failed, c.failed ? errs : std::vector<std::string>{});
    ASSERT_EQ(got.ok(), c.success) << c.text;
    EXPECT_EQ(c.success ? *got : got.error(), c.text);
  }
}

std::string answer(const std::string& title) {
  return R"({"title":")" + title + R"(","description":"描述)" + title + R"(","action_type":"click","tip":"t"})";
}

class GenerateAiStepsTest : public testing::EditorTest {
 protected:
  void SetUp() override {
    exec(R"(INSERT INTO settings (key, value) VALUES ('ai_config_p', '{"provider":{"id":"p","name":"P",)"
         R"("base_url":"https://p.example/v1","model":"m"},"api_key":"sk-test-0000"}'))");
    add_recording("r", "rec");
    for (int i = 0; i < 5; ++i)
      add_step("r", "s" + std::to_string(i + 1), i, "old" + std::to_string(i + 1), "action_type = 'click'");
  }
  // Answers by the original title seen in the prompt; `fail` titles fail in the chat.
  AiGenerateServices services(std::vector<std::string> fail, std::function<void()> on_first = {}) {
    AiGenerateServices s;
    s.pipeline.chat = [this, fail, on_first, first = true](const ai::AiConfig&, std::vector<ai::ChatMessage> m,
                                                           std::uint32_t) mutable -> Result<std::string> {
      ++calls;
      if (first && on_first) on_first();
      first = false;
      const std::string prompt = m[1].content.get<std::string>();
      const std::size_t at = prompt.find("原始标题：") + std::string("原始标题：").size();
      const std::string title = prompt.substr(at, prompt.find('\n', at) - at);
      for (const auto& f : fail)
        if (f == title) return error("HTTP 500");
      return answer("new-" + title);
    };
    return s;
  }
  std::string undo_count() {
    return one("SELECT COUNT(*) FROM edit_history WHERE recording_id = 'r' AND stack = 'undo'");
  }
  int calls = 0;
};

TEST_F(GenerateAiStepsTest, EachOutputOnItsOwnStepAndAFailedStepKeepsItsTexts) {
  auto reply = generate_ai_steps(db(), "r", std::nullopt, services({"old3"}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "AI 生成完成：4 / 5 个步骤已生成（1 个失败）。原因：LLM error: HTTP 500");
  EXPECT_EQ(rows("SELECT id, title, description, tip FROM steps ORDER BY order_index"),
            (std::vector<std::string>{"s1|new-old1|描述new-old1|t", "s2|new-old2|描述new-old2|t", "s3|old3||",
                                      "s4|new-old4|描述new-old4|t", "s5|new-old5|描述new-old5|t"}));
  EXPECT_EQ(one("SELECT status, ai_generated FROM recordings WHERE id = 'r'"), "completed|1");
  EXPECT_EQ(undo_count(), "1");
}

TEST_F(GenerateAiStepsTest, StepsMovedAndDeletedMeanwhileKeepTheirOwnOutputs) {
  auto reply = generate_ai_steps(db(), "r", std::nullopt, services({}, [this] {
                                   exec(
                                       "UPDATE steps SET order_index = 10 WHERE id = 's1';"
                                       "DELETE FROM steps WHERE id = 's2';");
                                 }));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, "AI 生成完成：4 / 5 个步骤已生成（1 个失败）。原因：save error: step no longer exists");
  EXPECT_EQ(rows("SELECT id, title FROM steps ORDER BY id"),
            (std::vector<std::string>{"s1|new-old1", "s3|new-old3", "s4|new-old4", "s5|new-old5"}));
}

TEST_F(GenerateAiStepsTest, TotalFailureLeavesTheRecordingUnmarked) {
  auto reply = generate_ai_steps(db(), "r", std::nullopt, services({"old1", "old2", "old3", "old4", "old5"}));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "5 个步骤全部失败。原因：LLM error: HTTP 500（×5）");
  EXPECT_EQ(one("SELECT status, ai_generated FROM recordings WHERE id = 'r'"), "idle|0");
  EXPECT_EQ(undo_count(), "0");
  EXPECT_EQ(one("SELECT title FROM steps WHERE id = 's1'"), "old1");
}

TEST_F(GenerateAiStepsTest, EndsBeforeWritingWithoutStepsOrOnATaskFailure) {
  add_recording("empty", "e");
  auto none = generate_ai_steps(db(), "empty", std::nullopt, services({}));
  EXPECT_EQ(none.error(), "No steps found for this recording");

  AiGenerateServices panicking = services({});
  panicking.run_blocking = [](std::function<PipelineOutcome()>) -> Result<PipelineOutcome> {
    return error("task panicked");
  };
  EXPECT_EQ(generate_ai_steps(db(), "r", std::nullopt, panicking).error(), "AI 生成任务异常: task panicked");

  EXPECT_EQ(calls, 0);
  EXPECT_EQ(one("SELECT status, ai_generated FROM recordings WHERE id = 'r'"), "idle|0");
  EXPECT_EQ(undo_count(), "0");
}

TEST_F(GenerateAiStepsTest, WithoutAUsableKeyNothingIsRecognisedOrMasked) {
  exec("DELETE FROM settings");
  for (int i = 1; i <= 5; ++i)
    exec("UPDATE steps SET screenshot_path = '" + shot("s" + std::to_string(i) + ".jpg") + "' WHERE id = 's" +
         std::to_string(i) + "'");
  AiGenerateServices s = services({});
  int masked = 0, ran = 0;
  s.pipeline.redactor = [&](std::string_view, const settings::RedactionConfig&,
                            bool) -> Result<std::optional<std::string>> {
    ++masked;
    return std::optional<std::string>();
  };
  s.run_blocking = [&](std::function<PipelineOutcome()> job) -> Result<PipelineOutcome> {
    ++ran;
    return job();
  };
  auto reply = generate_ai_steps(db(), "r", std::nullopt, s);
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("免费通道不可用"), std::string::npos) << reply.error();
  EXPECT_NE(reply.error().find("配置 AI 服务商"), std::string::npos) << reply.error();
  EXPECT_EQ(masked, 0);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(one("SELECT title FROM steps WHERE id = 's1'"), "old1");
  EXPECT_EQ(undo_count(), "0");
}

}  // namespace
}  // namespace sarvik::editor
