// The model-driven simplification: the step table, the message content, and
// the command against a provider on a loopback stub, with a recording event
// sink and a fake redactor.

#include "editor/simplify.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ai/screenshot_prep.h"
#include "core/base64.h"
#include "core/image_codec.h"
#include "editor_fixture.h"
#include "support/chat_reply.h"
#include "support/stub_server.h"

namespace sarvik::editor {
namespace {

TEST(FormatStepsForPrompt, OneTabbedLinePerStepWithItsCuts) {
  const std::string window24(24, 'w');
  const std::string desc60(60, 'd');
  const struct {
    const char* name;
    SimplifyStep step;
    std::string line;
  } cases[] = {
      {"no position, no window, no texts", {"", std::nullopt, std::nullopt, "  ", "", ""}, "1\t\t(-,-)\t[-]\t-\t-\n"},
      {"negative position, document before the application",
       {"click", -5, 7, " 报表.xlsx - Excel - 扩展 ", "点击 保存", "说明"},
       "1\tclick\t(-5,7)\t[报表.xlsx]\t点击 保存\t说明\n"},
      {"24 and 60 characters stay whole",
       {"type", 1, 2, window24, "t", desc60},
       "1\ttype\t(1,2)\t[" + window24 + "]\tt\t" + desc60 + "\n"},
      {"25 and 61 characters are cut",
       {"type", 1, 2, window24 + "窗", "t", desc60 + "述"},
       "1\ttype\t(1,2)\t[" + window24 + "…]\tt\t" + desc60 + "…\n"},
  };
  for (const auto& c : cases) {
    const std::string prompt = format_steps_for_prompt({c.step}, "");
    const std::string header = "原始步骤（序号\\t类型\\t坐标\\t窗口\\t标题\\t描述）：\n";
    const auto at = prompt.find(header);
    ASSERT_NE(at, std::string::npos) << c.name;
    EXPECT_EQ(prompt.substr(at + header.size(), c.line.size()), c.line) << c.name;
  }
  const std::vector<SimplifyStep> two = {{"click", 1, 1, "a", "x", ""}, {"click", 2, 2, "b", "y", ""}};
  const std::string plain = format_steps_for_prompt(two, "");
  const std::string vision = format_steps_for_prompt(two, kSimplifyVisionRules);
  EXPECT_NE(plain.find("1\tclick\t(1,1)\t[a]\tx\t-\n2\tclick\t(2,2)\t[b]\ty\t-\n\n合并规则：\n1. "), std::string::npos);
  EXPECT_EQ(plain.find("\n10. "), std::string::npos);
  EXPECT_NE(vision.find("\n10. "), std::string::npos);
  EXPECT_NE(vision.find("\n11. "), std::string::npos);
  EXPECT_TRUE(plain.ends_with("（它们的描述保持不变）。"));
}

TEST(BuildSimplifyContent, CaptionsKeepTheTableNumbers) {
  EXPECT_EQ(build_simplify_content("p", {"", ""}), json::OrderedValue("p"));
  EXPECT_EQ(json::write(build_simplify_content("p", {"QQ==", "", "Qg=="})),
            R"([{"text":"p","type":"text"},{"text":"上面步骤表中序号 1 的截图：","type":"text"},)"
            R"({"image_url":{"url":"data:image/jpeg;base64,QQ=="},"type":"image_url"},)"
            R"({"text":"上面步骤表中序号 3 的截图：","type":"text"},)"
            R"({"image_url":{"url":"data:image/jpeg;base64,Qg=="},"type":"image_url"}])");
}

class RecordingEvents : public AppEvents {
 public:
  void emit(std::string_view event, const json::OrderedValue& payload) override {
    std::lock_guard<std::mutex> held(mutex_);
    if (event == kJobDoneEvent) done.push_back(payload);
  }
  void show_notification(std::string_view, std::string_view) override {}
  std::mutex mutex_;
  std::vector<json::OrderedValue> done;
};

using sarvik::testing::chat_reply;

std::string jpeg(std::uint8_t shade) {
  std::vector<std::uint8_t> rgba(64 * 48 * 4, shade);
  return *codec::encode_jpeg(64, 48, rgba.data(), 85);
}

class SimplifyTest : public testing::EditorTest {
 protected:
  void SetUp() override { add_recording("r", "录制"); }

  // `n` clicks far apart, so the rule pass keeps them all; step i has the
  // screenshot file `shots[i]` when given.
  void add_clicks(int n, const std::vector<std::string>& shots = {}) {
    for (int i = 0; i < n; ++i) {
      const std::string extra = "action_type = 'click', x = " + std::to_string(100 * i) + ", y = 10" +
                                (std::size_t(i) < shots.size() ? ", screenshot_path = '" + shots[i] + "'" : "");
      add_step("r", "s" + std::to_string(i + 1), i, "点击 " + std::to_string(i + 1), extra);
    }
  }
  void use_model(const std::string& model) {
    const std::string config = R"({"provider":{"id":"p","name":"P","base_url":")" + stub_.url("/v1") +
                               R"(","model":")" + model + R"("},"api_key":"sk-test-0000"})";
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('default_ai_provider', 'p'), ('ai_config_p', '" +
         config + "')");
  }
  void redaction_switch(bool on) {
    exec(std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('redaction_config', "
                     "'{\"redact_before_export\":") +
         (on ? "true" : "false") + "}')");
  }
  json::Value sent_content() {
    return json::Value::parse(stub_.requests().at(0).body)["messages"][0]["content"];
  }
  std::string notice(std::size_t i = 0) { return done_summary(i, "summary"); }
  std::string done_summary(std::size_t i, const char* key) {
    if (events_.done.size() <= i) return "<none>";
    const auto& v = events_.done[i][key];
    return v.is_string() ? v.get<std::string>() : v.dump();
  }

  sarvik::testing::StubServer stub_;
  RecordingEvents events_;
};

TEST_F(SimplifyTest, VisionRequestCarriesTheFirstFortyPicturesAndThePlanIsApplied) {
  redaction_switch(false);
  use_model("qwen-vl-plus");
  std::vector<std::string> shots;
  for (int i = 0; i < 45; ++i) shots.push_back(shot("s" + std::to_string(i) + ".jpg", jpeg(std::uint8_t(i * 5))));
  shots[4] = (tmp_ / "missing.jpg").string();
  add_clicks(45, shots);
  stub_.push(200, chat_reply(R"(好的 {"groups":[[1,2]],"removed":[45],"descriptions":{"1":"合并后的说明"}})"));

  auto reply = simplify_steps_ai(db(), events_, "r");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(json::write(*reply), R"({"before":45,"after":43,"reduced":2,"kind":"ai"})");
  EXPECT_EQ(notice(), "AI 精简完成：从 45 步减到 43 步（减少 2 步）");
  EXPECT_EQ(done_summary(0, "op"), "ai_simplify");
  EXPECT_EQ(one("SELECT COUNT(*) FROM steps"), "43");
  EXPECT_EQ(one("SELECT description FROM steps WHERE id = 's1'"), "合并后的说明");
  EXPECT_EQ(one("SELECT COUNT(*) FROM edit_history WHERE stack = 'undo'"), "1");

  ASSERT_EQ(stub_.request_count(), 1u);
  const auto body = json::Value::parse(stub_.requests()[0].body);
  EXPECT_EQ(body["max_tokens"], 8192);
  const auto content = sent_content();
  ASSERT_TRUE(content.is_array());
  EXPECT_NE(content[0]["text"].get<std::string>().find("\n10. "), std::string::npos);
  std::vector<std::string> captions;
  for (std::size_t i = 1; i < content.size(); i += 2) {
    captions.push_back(content[i]["text"].get<std::string>());
    const std::string url = content[i + 1]["image_url"]["url"].get<std::string>();
    const int n = std::stoi(captions.back().substr(std::string("上面步骤表中序号 ").size()));
    EXPECT_EQ(url, "data:image/jpeg;base64," + ai::crop_screenshot_for_ai(base64::encode(jpeg(std::uint8_t((n - 1) * 5))),
                                                                        100 * (n - 1), 10, std::nullopt, std::nullopt,
                                                                        "click"))
        << n;
  }
  ASSERT_EQ(captions.size(), 39u);
  EXPECT_EQ(captions[3], "上面步骤表中序号 4 的截图：");
  EXPECT_EQ(captions[4], "上面步骤表中序号 6 的截图：");
  EXPECT_EQ(captions.back(), "上面步骤表中序号 40 的截图：");
}

TEST_F(SimplifyTest, RuleLayerAloneAndTextOnlyModels) {
  redaction_switch(false);
  use_model("glm-4-flash");
  // Two clicks on one spot fold by the rules; two steps are left: no model.
  add_clicks(2);
  add_step("r", "s3", 2, "点击 2", "action_type = 'click', x = 100, y = 10");
  auto rules = simplify_steps_ai(db(), events_, "r");
  ASSERT_TRUE(rules.ok()) << rules.error();
  EXPECT_EQ(json::write(*rules), R"({"before":3,"after":2,"reduced":1,"kind":"rules"})");
  EXPECT_EQ(notice(), "已自动合并重复步骤，减少 1 步");
  EXPECT_EQ(stub_.request_count(), 0u);

  // A model that can't read pictures gets the prompt alone, without rules 10 and 11.
  exec("DELETE FROM steps");
  add_clicks(3, {shot("a.jpg", jpeg(1)), shot("b.jpg", jpeg(2)), shot("c.jpg", jpeg(3))});
  stub_.push(200, chat_reply(R"({"groups":[[1],[2],[3]],"removed":[]})"));
  auto plain = simplify_steps_ai(db(), events_, "r");
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(notice(1), "AI 精简完成：从 3 步减到 3 步（减少 0 步）");
  const auto content = sent_content();
  ASSERT_TRUE(content.is_string());
  EXPECT_EQ(content.get<std::string>().find("\n10. "), std::string::npos);
}

TEST_F(SimplifyTest, FailuresAnswerAndAnnounceTheirTexts) {
  redaction_switch(false);
  use_model("glm-4-flash");
  add_clicks(3);
  const std::string answer = "抱歉，" + std::string(130, 'x');
  stub_.push(200, chat_reply(answer));
  auto unparsed = simplify_steps_ai(db(), events_, "r");
  const std::string text = "AI 没有返回可解析的 JSON。规则层已自动合并 0 步，AI 部分未生效（原始返回前 120 字：抱歉，" +
                           std::string(117, 'x') + "）";
  EXPECT_EQ(unparsed.error(), text);
  EXPECT_EQ(notice(), text);
  EXPECT_EQ(done_summary(0, "ok"), "false");
  EXPECT_EQ(one("SELECT COUNT(*) FROM steps"), "3");

  // Poisoned after the model answered: the failure is announced.
  SimplifyServices poisoning;
  poisoning.run_blocking = [this](std::function<ChatOutcome()> job) -> Result<ChatOutcome> {
    ChatOutcome out = job();
    try {
      auto guard = db().lock().value();
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    return out;
  };
  stub_.push(200, chat_reply(R"({"groups":[[1,2],[3]],"removed":[]})"));
  EXPECT_EQ(simplify_steps_ai(db(), events_, "r", poisoning).error(), kPoisonedLockText);
  EXPECT_EQ(notice(1), kPoisonedLockText);

  // Poisoned from the start: nothing is announced.
  EXPECT_EQ(simplify_steps_ai(db(), events_, "r").error(), kPoisonedLockText);
  EXPECT_EQ(events_.done.size(), 2u);
}

TEST_F(SimplifyTest, WithoutAUsableKeyNothingIsMergedOrMasked) {
  redaction_switch(true);
  add_clicks(3, {shot("a.jpg", jpeg(1)), shot("b.jpg", jpeg(2)), shot("c.jpg", jpeg(3))});
  add_step("r", "s4", 3, "点击 3", "action_type = 'click', x = 200, y = 10");  // folds by the rules
  SimplifyServices services;
  int masked = 0;
  services.redactor = [&](std::string_view, const settings::RedactionConfig&,
                          bool) -> Result<std::optional<std::string>> {
    ++masked;
    return std::optional<std::string>();
  };
  auto reply = simplify_steps_ai(db(), events_, "r", services);
  ASSERT_FALSE(reply.ok());
  EXPECT_NE(reply.error().find("配置 AI 服务商"), std::string::npos) << reply.error();
  EXPECT_EQ(notice(), reply.error());
  EXPECT_EQ(masked, 0);
  EXPECT_EQ(stub_.request_count(), 0u);
  EXPECT_EQ(one("SELECT COUNT(*) FROM steps"), "4");
  EXPECT_EQ(one("SELECT COUNT(*) FROM edit_history"), "0");
}

TEST_F(SimplifyTest, WithTheRedactionSwitchOnNothingLeavesUnmasked) {
  redaction_switch(true);
  use_model("qwen-vl-plus");
  add_clicks(3, {shot("a.jpg", jpeg(1)), shot("b.jpg", jpeg(2)), shot("c.jpg", jpeg(3))});
  exec("UPDATE steps SET title = '联系 13812345678', window_title = 'a@example.com - 邮件' WHERE id = 's1'");
  stub_.push(200, chat_reply(R"({"groups":[[1],[2],[3]],"removed":[]})"));
  const std::string masked = base64::encode(jpeg(200));
  int calls = 0;
  SimplifyServices services;
  services.redactor = [&](std::string_view, const settings::RedactionConfig& config,
                          bool block) -> Result<std::optional<std::string>> {
    EXPECT_EQ(config, settings::RedactionConfig::defaults());
    EXPECT_FALSE(block);
    switch (++calls) {
      case 1: return std::optional<std::string>(masked);
      case 2: return error("ocr failed");
      default: return std::optional<std::string>();
    }
  };
  ASSERT_TRUE(simplify_steps_ai(db(), events_, "r", services).ok());
  EXPECT_EQ(calls, 3);
  const auto content = sent_content();
  ASSERT_TRUE(content.is_array());
  ASSERT_EQ(content.size(), 5u);  // the prompt, then steps 1 and 3 with their captions
  EXPECT_EQ(content[1]["text"], "上面步骤表中序号 1 的截图：");
  EXPECT_EQ(content[2]["image_url"]["url"], "data:image/jpeg;base64," + masked);
  EXPECT_EQ(content[3]["text"], "上面步骤表中序号 3 的截图：");
  const std::string prompt = content[0]["text"].get<std::string>();
  EXPECT_NE(prompt.find("\t[[已隐藏]]\t联系 [已隐藏]\t"), std::string::npos) << prompt.substr(0, 600);
  EXPECT_EQ(stub_.requests()[0].body.find("13812345678"), std::string::npos);

  // Without a redactor the request goes without pictures.
  stub_.push(200, chat_reply(R"({"groups":[[1],[2],[3]],"removed":[]})"));
  ASSERT_TRUE(simplify_steps_ai(db(), events_, "r").ok());
  ASSERT_EQ(stub_.request_count(), 2u);
  EXPECT_TRUE(json::Value::parse(stub_.requests()[1].body)["messages"][0]["content"].is_string());
}

TEST_F(SimplifyTest, AMaskWrittenByTheModelNeverReplacesTheStepsOwnText) {
  redaction_switch(true);
  use_model("glm-4-flash");
  add_clicks(5);
  exec("UPDATE steps SET description = '输入 13812345678' WHERE id = 's2'");
  exec("UPDATE steps SET description = '邮箱 [已隐藏]' WHERE id = 's5'");
  stub_.push(200, chat_reply(R"({"groups":[[1,2],[3],[4,5]],"removed":[],)"
                             R"("descriptions":{"1":"输入 [已隐藏]","4":"填写邮箱 [已隐藏]"}})"));
  ASSERT_TRUE(simplify_steps_ai(db(), events_, "r").ok());
  EXPECT_EQ(stub_.requests().at(0).body.find("13812345678"), std::string::npos);
  // The member's real text stays; a mask the user's own text held already
  // may stand in the model's text.
  EXPECT_EQ(one("SELECT description FROM steps WHERE id = 's1'"), "输入 13812345678");
  EXPECT_EQ(one("SELECT description FROM steps WHERE id = 's4'"), "填写邮箱 [已隐藏]");
  EXPECT_EQ(one("SELECT COUNT(*) FROM steps"), "3");
}

}  // namespace
}  // namespace sarvik::editor
