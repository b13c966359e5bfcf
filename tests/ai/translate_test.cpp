// Translating a recording: the answer reader, and the command with its job
// against a provider on a loopback stub, on temporary databases.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ai/translate.h"
#include "core/json_text.h"
#include "core/json_write.h"
#include "db/db_fixture.h"
#include "support/chat_reply.h"
#include "support/stub_server.h"

namespace sarvik::ai {
namespace {

using namespace std::chrono_literals;

TEST(ReadTranslationAnswer, CandidatesAndTheFieldRules) {
  const struct {
    const char* name;
    std::string answer;
    bool reads;
    std::string title;
    std::vector<std::int64_t> indices;
  } cases[] = {
      {"plain", R"(  {"title":"T","steps":[{"i":2,"t":"a","d":"b"}]} )", true, "T", {2}},
      {"fenced after a sentence", "译文如下：\n```json\n{\"steps\":[{\"i\":-1}]}\n```", true, "", {-1}},
      {"array forms inside an object span", R"(x {"steps":[[5,"a","b"],[6]],"title":"T"})", true, "T", {5, 6}},
      {"two objects", R"({"steps":[{"i":1}]} {"steps":[{"i":2}]})", false, "", {}},
      {"a fraction", R"({"steps":[{"i":3.0}]})", false, "", {}},
      {"a quoted number", R"({"steps":[{"i":"3"}]})", false, "", {}},
      {"beyond 64 bits", R"({"steps":[{"i":9223372036854775808}]})", false, "", {}},
      {"the largest", R"({"steps":[{"i":9223372036854775807}]})", true, "", {INT64_MAX}},
      {"no i", R"({"steps":[{"t":"a"}]})", false, "", {}},
      {"a key twice", R"({"title":"a","title":"b","steps":[]})", false, "", {}},
      {"empty object", "{}", true, "", {}},
  };
  for (const auto& c : cases) {
    auto guide = read_translation_answer(c.answer);
    ASSERT_EQ(guide.ok(), c.reads) << c.name << ": " << (guide.ok() ? "" : guide.error());
    if (!c.reads) {
      EXPECT_EQ(guide.error(), "译文 JSON 解析失败（原文前 120 字：" + c.answer + "）") << c.name;
      continue;
    }
    EXPECT_EQ(guide->title, c.title) << c.name;
    std::vector<std::int64_t> indices;
    for (const auto& s : guide->steps) indices.push_back(s.i);
    EXPECT_EQ(indices, c.indices) << c.name;
  }
  // The failure quotes the first 120 characters of the answer as received.
  const std::string long_answer = "  " + std::string(80, 'x') + std::string(40, 'y') + "译" + std::string(50, 'z');
  EXPECT_EQ(read_translation_answer(long_answer).error(),
            "译文 JSON 解析失败（原文前 120 字：" + long_answer.substr(0, 120) + "）");
}

// Records what the job announces and lets a test wait for it.
class RecordingEvents : public AppEvents {
 public:
  void emit(std::string_view event, const json::OrderedValue& payload) override {
    std::lock_guard<std::mutex> held(mutex_);
    events_.push_back(std::string(event) + " " + json::write(payload));
    changed_.notify_all();
  }
  void show_notification(std::string_view title, std::string_view body) override {
    std::lock_guard<std::mutex> held(mutex_);
    notifications_.push_back(std::string(title) + "|" + std::string(body));
    changed_.notify_all();
  }
  // The "translate://done" payloads, once `n` jobs have ended (or after 10 s):
  // a job's notice comes after its event and is the last thing it sends.
  std::vector<json::Value> done(std::size_t n) {
    std::unique_lock<std::mutex> held(mutex_);
    changed_.wait_for(held, 10s, [&] { return count_done() >= n && notifications_.size() >= n; });
    std::vector<json::Value> out;
    for (const auto& e : events_)
      if (e.starts_with(kTranslateDoneEvent)) out.push_back(json::Value::parse(e.substr(e.find(' ') + 1)));
    return out;
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> held(mutex_);
    return events_;
  }
  std::vector<std::string> notifications() {
    std::lock_guard<std::mutex> held(mutex_);
    return notifications_;
  }

 private:
  std::size_t count_done() const {
    std::size_t n = 0;
    for (const auto& e : events_) n += e.starts_with(kTranslateDoneEvent);
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<std::string> notifications_;
};

using sarvik::testing::chat_reply;

class TranslateTest : public db::testing::DbTest {
 protected:
  TranslateTest() : jobs_([this] { return db::Connection::open(path_.string()); }) {
    exec("INSERT INTO recordings (id, title) VALUES ('r', '录制')");
    exec(
        "INSERT INTO steps (id, recording_id, order_index, step_number, title, description) VALUES "
        "('s1', 'r', 0, 1, '点击 保存', '说明一'), ('s2', 'r', 7, 2, '输入', '')");
    const std::string config = R"({"provider":{"id":"p","name":"P","base_url":")" + stub_.url("/v1") +
                               R"(","model":"m"},"api_key":"sk-test-0000"})";
    exec("INSERT INTO settings (key, value) VALUES ('default_ai_provider', 'p'), ('ai_config_p', '" + config + "')");
  }
  ~TranslateTest() override { jobs_.stop(); }

  std::string stored() { return text("SELECT translations FROM recordings WHERE id = 'r'"); }
  Result<void> translate(const std::string& lang) { return translate_recording(db_, events_, jobs_, "r", lang); }

  sarvik::testing::StubServer stub_;
  RecordingEvents events_;
  TranslationJobs jobs_;
};

const char* const kOrig =
    R"("__orig":{"steps":{"0":{"description":"说明一","title":"点击 保存"},"7":{"description":"","title":"输入"}},)"
    R"("title":"录制"})";

TEST_F(TranslateTest, FirstTranslationKeepsTheOriginalAndStoresTheAnswer) {
  // Fenced, a repeated index (the later wins), indices the model chose, a blank title.
  stub_.push(200, chat_reply("好的：\n```json\n{\"title\":\"  \",\"steps\":[{\"i\":1,\"t\":\"Click\",\"d\":\"x\"},"
                              "{\"i\":1,\"t\":\"Save\",\"d\":\"\"},{\"i\":2,\"t\":\"Type\",\"d\":\"y\"}]}\n```"));
  ASSERT_TRUE(translate("en").ok());
  const auto done = events_.done(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].dump(),
            R"({"lang":"en","ok":true,"recordingId":"r","summary":"已生成 English 译文副本（2 个步骤）"})");
  EXPECT_EQ(stored(), std::string("{") + kOrig +
                          R"(,"en":{"steps":{"1":{"description":"","title":"Save"},"2":{"description":"y",)"
                          R"("title":"Type"}},"title":"录制"}})");

  ASSERT_EQ(stub_.request_count(), 1u);
  const std::string prompt =
      "请把下面这份操作教程从原文翻译成English。\n要求：\n"
      "1. 只翻译文字含义，保持操作说明清晰、口语自然，符合English用户的使用习惯；\n"
      "2. 步骤描述中夹杂在普通说明里的语音转写内容也要一并翻译；\n"
      "3. 不要增加或删除步骤，不要合并或改写内容；\n"
      "4. 严格只输出一个 JSON 对象，不要任何解释、markdown 代码块或其他文字。\n"
      "输出格式：{\"title\":\"教程标题译文\",\"steps\":[{\"i\":步骤序号,\"t\":\"步骤标题译文\",\"d\":\"步骤描述译文\"},"
      "...]}，i 必须与输入一致，steps 数量必须与输入一致。\n\n"
      "待翻译步骤列表（教程标题：录制）：\n"
      R"([{"d":"说明一","i":0,"t":"点击 保存"},{"d":"","i":7,"t":"输入"}])";
  EXPECT_EQ(stub_.requests()[0].body, R"({"model":"m","messages":[{"role":"system","content":)" +
                                          json::quote(kTranslationSystemPrompt) + R"(},{"role":"user","content":)" +
                                          json::quote(prompt) + R"(}],"max_tokens":8192,"temperature":0.3})");
  const auto events = events_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], R"(sarvik://job-done {"recording_id":"r","title":"录制","op":"translate","ok":true,)"
                       R"("summary":"已生成 English 译文副本（2 个步骤）"})");
}

TEST_F(TranslateTest, WhatIsStoredDecidesTheSnapshot) {
  const char* entry = R"({"steps":{"0":{"description":"d","title":"t"}},"title":"T"})";
  const struct {
    const char* name;
    const char* column;  // SQL literal
    std::string want;    // after translating into ja
  } cases[] = {
      {"another language is kept", R"('{"__orig":{"steps":{},"title":"old"},"en":{"steps":{},"title":"E"}}')",
       std::string(R"({"__orig":{"steps":{},"title":"old"},"en":{"steps":{},"title":"E"},"ja":)") + entry + "}"},
      {"the same language is replaced", R"('{"__orig":{"steps":{},"title":"old"},"ja":{"steps":{},"title":"J"}}')",
       std::string(R"({"__orig":{"steps":{},"title":"old"},"ja":)") + entry + "}"},
      {"no original is added to entries", R"('{"x":1}')", std::string(R"({"ja":)") + entry + R"(,"x":1})"},
      {"a damaged text starts afresh", R"('{"en":')", std::string("{") + kOrig + R"(,"ja":)" + entry + "}"},
      {"a stored null", "'null'", std::string("{") + kOrig + R"(,"ja":)" + entry + "}"},
      {"an empty object", "'{}'", std::string("{") + kOrig + R"(,"ja":)" + entry + "}"},
      {"not an object", "'[1]'", std::string("{") + kOrig + R"(,"ja":)" + entry + "}"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    exec(std::string("UPDATE recordings SET translations = ") + c.column);
    stub_.push(200, chat_reply(R"({"title":"T","steps":[{"i":0,"t":"t","d":"d"}]})"));
    ASSERT_TRUE(translate("ja").ok()) << c.name;
    const auto done = events_.done(++n);
    ASSERT_EQ(done.size(), n) << c.name;
    EXPECT_TRUE(done.back()["ok"].get<bool>()) << c.name << ": " << done.back().dump();
    EXPECT_EQ(stored(), c.want) << c.name;
  }
}

TEST_F(TranslateTest, RefusalsBeforeAnythingIsReadOrWritten) {
  for (const char* lang : {"EN", "en-US", ""})
    EXPECT_EQ(translate(lang).error(), std::string("不支持的目标语言：") + lang);
  EXPECT_EQ(translate_recording(db_, events_, jobs_, "none", "en").error(),
            "recording not found: Query returned no rows");
  {
    std::vector<TranslationJobs::Slot> held;
    for (std::size_t i = 0; i < kMaxTranslationJobs; ++i) held.push_back(std::move(jobs_.reserve()).value());
    EXPECT_EQ(translate("en").error(), "已有 4 个翻译任务在进行，请稍后再试");
  }
  EXPECT_EQ(stored(), "NULL");
  EXPECT_EQ(stub_.request_count(), 0u);

  // Without steps nothing is asked, but the original title is kept.
  exec("DELETE FROM steps");
  EXPECT_EQ(translate("en").error(), "本次录制没有步骤，没有可翻译的内容");
  EXPECT_EQ(stored(), R"({"__orig":{"steps":{},"title":"录制"}})");
  EXPECT_EQ(stub_.request_count(), 0u);

  // Without a usable key (a build without a pool) the original is not taken
  // either.
  exec("UPDATE recordings SET translations = NULL; DELETE FROM settings");
  const auto refused = translate("en");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("配置 AI 服务商"), std::string::npos) << refused.error();
  EXPECT_EQ(stored(), "NULL");
  EXPECT_TRUE(events_.events().empty());

  poison();
  EXPECT_EQ(translate("en").error(), kPoisonedLockText);
}

TEST_F(TranslateTest, JobFailuresAreAnnouncedAndStoreNothing) {
  const struct {
    const char* name;
    std::string answer;
    std::string text;
  } cases[] = {
      {"no steps", "{}", "模型返回了空译文，请重试"},
      {"no json", "抱歉", "译文 JSON 解析失败（原文前 120 字：抱歉）"},
  };
  std::size_t n = 0;
  for (const auto& c : cases) {
    stub_.push(200, chat_reply(c.answer));
    ASSERT_TRUE(translate("ko").ok());
    const auto done = events_.done(++n);
    ASSERT_EQ(done.size(), n);
    EXPECT_EQ(done.back()["ok"], false) << c.name;
    EXPECT_EQ(done.back()["summary"], c.text) << c.name;
    EXPECT_EQ(stored(), std::string("{") + kOrig + "}") << c.name;
  }
  EXPECT_EQ(events_.notifications().back(), "岚栈 Sarvik|《录制》译文 JSON 解析失败（原文前 120 字：抱歉）");

  // The recording deleted while the model answers.
  sarvik::testing::StubReply slow;
  slow.body = chat_reply(R"({"steps":[{"i":0}]})");
  slow.delay = 500ms;
  stub_.push(slow);
  ASSERT_TRUE(translate("ko").ok());
  exec("DELETE FROM recordings WHERE id = 'r'");
  const auto done = events_.done(++n);
  ASSERT_EQ(done.size(), n);
  EXPECT_EQ(done.back()["summary"], "recording r not found");
}

TEST_F(TranslateTest, TwoLanguagesAtOnceKeepBothEntries) {
  // The first request to arrive is answered last, after the other is stored.
  sarvik::testing::StubReply slow;
  slow.body = chat_reply(R"({"title":"A","steps":[{"i":0}]})");
  slow.delay = 1500ms;
  stub_.push(slow);
  stub_.push(200, chat_reply(R"({"title":"B","steps":[{"i":0}]})"));
  ASSERT_TRUE(translate("en").ok());
  ASSERT_TRUE(translate("es").ok());
  const auto done = events_.done(2);
  ASSERT_EQ(done.size(), 2u);
  auto value = json::parse_strict(stored());
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value->contains("__orig"));
  EXPECT_TRUE(value->contains("en")) << stored();
  EXPECT_TRUE(value->contains("es")) << stored();
}

TEST_F(TranslateTest, StopEndsAJobWaitingToRetryWithinASecond) {
  stub_.push(429, R"({"error":{"message":"rate limited"}})");
  ASSERT_TRUE(translate("zh").ok());
  for (int i = 0; i < 200 && stub_.request_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(stub_.request_count(), 1u);
  std::this_thread::sleep_for(100ms);  // into the wait before the next attempt
  const auto start = std::chrono::steady_clock::now();
  jobs_.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  const auto done = events_.done(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["ok"], false);
  EXPECT_EQ(stub_.request_count(), 1u);
}

}  // namespace
}  // namespace sarvik::ai
