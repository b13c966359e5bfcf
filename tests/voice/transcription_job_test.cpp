#include "voice/transcription_job.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "ai/http.h"
#include "ai/providers.h"
#include "editor/commands.h"
#include "settings/secret_store.h"
#include "support/stub_server.h"
#include "voice_fixture.h"

namespace sarvik::voice {
namespace {

using sarvik::testing::StubReply;
using sarvik::testing::StubServer;
using testing::chat_answer;

constexpr std::uint32_t kRate = 16000;
constexpr std::int64_t kStart = 1'700'000'000'000;
// What the speech client makes of a 400 answering "bad audio".
const std::string kBadAudio = "GLM-ASR 返回错误（HTTP 400）：bad audio";

struct Span {
  std::int64_t from_ms, to_ms;
};

// `total_ms` of 16 kHz audio: a loud tone inside the spans, `floor` elsewhere.
std::vector<std::uint8_t> narration(std::int64_t total_ms, std::vector<Span> speech, std::int16_t floor = 0) {
  std::vector<std::uint8_t> pcm;
  pcm.reserve(static_cast<std::size_t>(total_ms) * 32);
  for (std::int64_t i = 0; i < total_ms * 16; ++i) {
    const std::int64_t ms = i / 16;
    bool voiced = false;
    for (const Span& s : speech) voiced |= ms >= s.from_ms && ms < s.to_ms;
    const auto v = voiced ? static_cast<std::int16_t>(3000 * std::sin(0.3 * static_cast<double>(i))) : floor;
    pcm.push_back(static_cast<std::uint8_t>(v & 0xff));
    pcm.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xff));
  }
  return pcm;
}

struct Events : AppEvents {
  void emit(std::string_view event, const json::OrderedValue& payload) override {
    std::lock_guard<std::mutex> held(mutex);
    emitted.emplace_back(event, payload.dump());
  }
  void show_notification(std::string_view title, std::string_view body) override {
    std::lock_guard<std::mutex> held(mutex);
    shown.emplace_back(title, body);
  }
  // Waits up to 10 s for the job-done notification.
  bool wait_for_notice() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard<std::mutex> held(mutex);
        if (!shown.empty()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<std::pair<std::string, std::string>> shown;
};

class TranscriptionJob : public testing::VoiceDbTest {
 protected:
  TranscriptionJob() {
    ai::set_builtin_key_pool({});
    services.open_connection = [this] { return db::Connection::open(path_.string()); };
    services.speech.endpoint = speech.url(std::string(kAsrPath));
    services.speech.timeout = std::chrono::seconds(10);
    services.speech.sleep = [](std::chrono::milliseconds) {};
    services.speech.fallback_key = "fallback-speech-key-0000";
    services.cancel = &cancel;
    use_provider("zhipu", "user-speech-key-1234");
    exec("INSERT INTO settings (key, value) VALUES ('voice_ai_correct', '0')");
  }
  ~TranscriptionJob() override { ai::set_builtin_key_pool({}); }

  void use_provider(const std::string& id, const std::string& key) {
    ai::AiConfig config;
    config.provider = {id, id, chat.url(), "glm-4v-flash"};
    config.api_key = key;
    exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('ai_config_" + id + "', '" +
         json::write(ai::serialize_ai_config(config)) + "'), ('default_ai_provider', '" + id + "')");
  }

  // Steps at the given offsets from the start of the narration.
  void steps_at(std::vector<std::int64_t> offsets_ms, const std::string& description = "") {
    for (std::size_t i = 0; i < offsets_ms.size(); ++i)
      add_step("s" + std::to_string(i), static_cast<int>(i), description, kStart + offsets_ms[i]);
  }

  VoiceBuffer buffer(std::vector<std::uint8_t> pcm) {
    VoiceBuffer b;
    b.pcm = std::move(pcm);
    b.started_at_ms = kStart;
    return b;
  }

  VoiceDonePayload run(std::vector<std::uint8_t> pcm) {
    auto done = transcribe_recording_voice("rec", buffer(std::move(pcm)), services);
    EXPECT_TRUE(done.ok()) << done.error();
    return done ? *done : VoiceDonePayload{};
  }

  void text(const std::string& t) { speech.push(200, json::Value{{"text", t}}.dump()); }
  void failure(const std::string& message) { speech.push(400, json::Value{{"error", {{"message", message}}}}.dump()); }
  // The prompt part of the n-th speech request, "" without one.
  std::string prompt_of(std::size_t n) {
    const auto requests = speech.requests();
    for (const auto& part : requests.at(n).parts)
      if (part.name == "prompt") return part.content;
    return "";
  }

  StubServer speech;
  StubServer chat;
  http::CancelFlag cancel{false};
  VoiceJobServices services;
};

TEST_F(TranscriptionJob, SummaryRowsFromTheCounters) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> steps;
    std::vector<Span> speech;
    std::vector<const char*> replies;  // "!" + message: a failed request
    std::string summary;
    bool ok;
  };
  const Case cases[] = {
      {"some failed",
       {2000, 4000},
       {{200, 1200}, {2200, 3200}},
       {"第一步", "!bad audio"},
       "语音转写完成：1/2 个步骤已补充语音说明（1 个失败）。原因：" + kBadAudio,
       false},
      {"some silent",
       {2000, 4000, 6000},
       {{200, 1200}},
       {"第一步"},
       "语音转写完成：1/3 个步骤已补充语音说明（其余步骤未识别到语音，可能语句过短或音量低，可手动补充）",
       true},
      {"all",
       {2000, 4000},
       {{200, 1200}, {2200, 3200}},
       {"第一步", "第二步"},
       "语音转写完成：2 个步骤已补充语音说明",
       true},
      {"all failed", {2000}, {{200, 1200}}, {"!bad audio"}, "语音转写失败（1 段）。原因：" + kBadAudio, false},
      {"empty texts", {2000}, {{200, 1200}}, {""}, "未识别到清晰人声，已跳过语音补全", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM steps");
    steps_at(c.steps);
    for (const char* reply : c.replies) reply[0] == '!' ? failure(reply + 1) : text(reply);
    const auto done = run(narration(c.steps.back(), c.speech));
    EXPECT_EQ(done.summary, c.summary);
    EXPECT_EQ(done.ok, c.ok);
    EXPECT_EQ(done.recording_id, "rec");
  }
}

TEST_F(TranscriptionJob, NoUsableSpeechGivesTheSilentOrTooShortSummary) {
  steps_at({1000});
  struct Case {
    std::vector<std::uint8_t> pcm;
    std::string summary;
  };
  const std::string silent = " 分钟全程接近静音：麦克风没有拾到声音，请检查系统麦克风设备选择与输入音量";
  const Case cases[] = {
      {narration(18'000, {}), "录音 0.3" + silent},
      {narration(120'000, {}), "录音 2" + silent},
      // Not silent, but too faint for speech and shorter than a piece.
      {narration(200, {}, 40), "录音时长过短，未检测到语音内容"},
  };
  for (const Case& c : cases) {
    const auto done = run(c.pcm);
    EXPECT_EQ(done.summary, c.summary);
    EXPECT_FALSE(done.ok);
    EXPECT_EQ(done.transcribed + done.failed, 0u);
  }
  EXPECT_EQ(speech.request_count(), 0u);
}

TEST_F(TranscriptionJob, MinutesAndReasonsAreFormattedForTheUser) {
  for (const auto& [ms, text] : std::vector<std::pair<std::int64_t, std::string>>{
           {18'000, "0.3"}, {120'000, "2"}, {750'000, "12.5"}, {3'000, "0.1"}, {2'999, "0"}, {0, "0"}})
    EXPECT_EQ(narration_minutes(ms), text) << ms;

  EXPECT_EQ(failure_reason({}), "");
  EXPECT_EQ(failure_reason({" ", ""}), "");
  const std::vector<std::string> errors{"超时", "超时", " 超时 ", "超时", "超时", "限流", "", "断开", "第四种"};
  EXPECT_EQ(failure_reason(errors), "。原因：超时（×5）；限流；断开");
  const std::string long_error(200, 'e');
  EXPECT_EQ(failure_reason({long_error}), "。原因：" + std::string(157, 'e') + "...");
  EXPECT_EQ(failure_reason({std::string(160, 'e')}), "。原因：" + std::string(160, 'e'));
}

TEST_F(TranscriptionJob, PiecesAreJoinedAndAFailedPieceEndsItsStep) {
  // Step 0 has 30 s of speech (two pieces), step 1 60 s (three pieces).
  steps_at({31'000, 95'000});
  text("甲乙");
  text("丙丁");
  text("第一段");
  failure("bad audio");
  const auto done = run(narration(95'000, {{0, 30'000}, {32'000, 92'000}}));
  EXPECT_EQ(speech.request_count(), 4u);     // the third piece of step 1 is not sent
  EXPECT_EQ(description("s0"), "甲乙丙丁");  // two texts of two characters give one of four
  EXPECT_EQ(description("s1"), "第一段");
  EXPECT_EQ(done.summary, "语音转写完成：2/2 个步骤已补充语音说明（1 个失败）。原因：" + kBadAudio);
  // Each request's prompt is the text before it.
  EXPECT_EQ(prompt_of(0), "");
  EXPECT_EQ(prompt_of(1), "甲乙");
  EXPECT_EQ(prompt_of(2), "丙丁");
}

TEST_F(TranscriptionJob, ThePromptIsTheFirstFiveHundredCharactersOfTheLastText) {
  steps_at({2000, 4000});
  std::string long_text;
  for (int i = 0; i < 800; ++i) long_text += i < 500 ? "前" : "后";
  text(long_text);
  text("好");
  run(narration(4000, {{200, 1200}, {2200, 3200}}));
  std::string first_500;
  for (int i = 0; i < 500; ++i) first_500 += "前";
  EXPECT_EQ(prompt_of(1), first_500);
}

TEST_F(TranscriptionJob, DescriptionsGetTheTextAndOneUndoRestoresThemAll) {
  add_step("s0", 0, "", kStart + 2000);
  add_step("s1", 1, "  \n ", kStart + 4000);
  add_step("s2", 2, " 原说明 ", kStart + 6000);
  text("一");
  text("二");
  text("三");
  const auto done = run(narration(6000, {{200, 1200}, {2200, 3200}, {4200, 5200}}));
  EXPECT_EQ(done.transcribed, 3u);
  EXPECT_EQ(description("s0"), "一");
  EXPECT_EQ(description("s1"), "二");
  EXPECT_EQ(description("s2"), " 原说明 \n\n三");

  ASSERT_TRUE(editor::edit_undo(db_, "rec").ok());
  EXPECT_EQ(description("s0"), "");
  EXPECT_EQ(description("s1"), "  \n ");
  EXPECT_EQ(description("s2"), " 原说明 ");
}

TEST_F(TranscriptionJob, AnEditWhileTheRequestRunsIsKeptAndADeletedStepFails) {
  steps_at({2000, 4000}, "原说明");
  StubReply held;
  held.body = json::Value{{"text", "第一步"}}.dump();
  held.delay = std::chrono::milliseconds(1500);
  speech.push(held);
  text("第二步");
  std::thread job([&] {
    const auto done = run(narration(4000, {{200, 1200}, {2200, 3200}}));
    EXPECT_EQ(done.transcribed, 1u);
    EXPECT_EQ(done.failed, 1u);
    EXPECT_EQ(done.summary, "语音转写完成：1/2 个步骤已补充语音说明（1 个失败）。原因：写库失败：step s1 not found");
  });
  while (speech.request_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  set_description("s0", "用户刚改的说明");
  exec("DELETE FROM steps WHERE id = 's1'");
  job.join();
  EXPECT_EQ(description("s0"), "用户刚改的说明\n\n第一步");
}

TEST_F(TranscriptionJob, NoStepsAndNoKeyEndEarly) {
  auto done = run(narration(2000, {{200, 1200}}));
  EXPECT_EQ(done.summary, "本次录制没有步骤，语音内容已忽略");
  EXPECT_TRUE(done.ok);

  steps_at({2000});
  use_provider("openai", "sk-chat-only");
  done = run(narration(2000, {{200, 1200}}));
  EXPECT_EQ(done.summary, "未配置可用的语音识别 Key，请在设置 → AI 服务商中配置智谱 AI 的 API Key");
  EXPECT_FALSE(done.ok);
  EXPECT_EQ(speech.request_count(), 0u);
}

TEST_F(TranscriptionJob, ABlankProviderKeyUsesTheFreeChannelWhileCorrectionKeepsTheProvider) {
  ai::set_builtin_key_pool({"pool-first-key-0123456789", "pool-second-key-987654321"});
  use_provider("zhipu", "   ");
  exec("UPDATE settings SET value = '1' WHERE key = 'voice_ai_correct'");
  steps_at({2000, 4000, 6000, 8000, 10000});
  // Three of five steps have speech; the model corrects two of them.
  text("不复文件");
  text("铁贴文件");
  text("打开设置");
  chat.push(200, chat_answer("复制文件"));
  chat.push(200, chat_answer("粘贴文件"));
  chat.push(200, chat_answer("打开设置"));
  const auto done = run(narration(10000, {{200, 1200}, {2200, 3200}, {4200, 5200}}));
  EXPECT_EQ(speech.requests().at(0).header("Authorization"), "Bearer pool-first-key-0123456789");
  EXPECT_EQ(chat.request_count(), 3u);
  EXPECT_EQ(done.summary,
            "语音转写完成：3/5 个步骤已补充语音说明（其余步骤未识别到语音，可能语句过短或音量低，可手动补充）"
            "，AI 已结合截图修正 2 处疑似口音错字");
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(description("s0"), "复制文件");
  EXPECT_EQ(logged("[VOICE] channel "),
            std::vector<std::string>{"[VOICE] channel rec: provider=zhipu (内置免费通道), model=glm-asr-2512"});
  EXPECT_EQ(logged("[VOICE][AI-CORRECT] 3 targets"),
            std::vector<std::string>{"[VOICE][AI-CORRECT] 3 targets (cap 30), model=glm-4v-flash, channel=用户配置"});
  EXPECT_EQ(logged("[VOICE] result "),
            std::vector<std::string>{"[VOICE] result rec: transcribed=3, failed=0, attempted=3, fallback=false"});
}

TEST_F(TranscriptionJob, ALockedKeyringStopsTheCorrectionBeforeAnyPictureIsMasked) {
  auto secrets = std::make_shared<settings::MemorySecretStore>();
  ASSERT_TRUE(secrets->store(settings::kAiKeyKind, "zhipu", "user-speech-key-1234").ok());
  secrets->locked = true;
  settings::set_secret_store(secrets);
  ai::set_builtin_key_pool({"pool-first-key-0123456789"});
  use_provider("zhipu", "");
  exec("UPDATE settings SET value = '1' WHERE key = 'voice_ai_correct'");
  int masked = 0;
  services.correction.redactor = [&](std::string_view, const settings::RedactionConfig&,
                                     bool) -> Result<std::optional<std::string>> {
    ++masked;
    return std::optional<std::string>();
  };
  steps_at({2000});
  text("打开设置");
  const auto done = run(narration(2000, {{200, 1200}}));
  settings::set_secret_store(nullptr);
  EXPECT_EQ(speech.requests().at(0).header("Authorization"), "Bearer pool-first-key-0123456789");
  EXPECT_EQ(chat.request_count(), 0u);
  EXPECT_EQ(masked, 0);
  EXPECT_EQ(description("s0"), "打开设置");
  EXPECT_NE(done.summary.find("。AI 修正未进行：无法从系统密钥环读取"), std::string::npos) << done.summary;
  EXPECT_NE(done.summary.find("配置 AI 服务商"), std::string::npos) << done.summary;
}

TEST_F(TranscriptionJob, AFailedDatabaseOpenIsTheJobsError) {
  services.open_connection = [] { return Result<db::Connection>(error("Failed to open database: disk I/O error")); };
  auto events = std::make_shared<Events>();
  voice_transcribe_thread(events, "rec", "标题", buffer(narration(2000, {{200, 1200}})), services);
  ASSERT_EQ(events->emitted.size(), 2u);
  EXPECT_EQ(events->emitted[0].first, "voice://done");
  EXPECT_EQ(
      events->emitted[0].second,
      R"({"recordingId":"rec","transcribed":0,"failed":0,"ok":false,"summary":"Failed to open database: disk I/O error"})");
  EXPECT_EQ(events->emitted[1].first, "sarvik://job-done");
  ASSERT_EQ(events->shown.size(), 1u);
  EXPECT_EQ(events->shown[0].second, "《标题》Failed to open database: disk I/O error");
  EXPECT_EQ(logged("[VOICE] fatal for rec: ").size(), 1u);
}

// voice_finish and the jobs' threads.
class VoiceFinish : public TranscriptionJob {
 protected:
  void begin(std::vector<std::uint8_t> pcm) {
    auto map = buffers.lock().value();
    (*map)["rec"] = buffer(std::move(pcm));
  }
  bool has_buffer() { return buffers.lock().value()->count("rec") == 1; }

  VoiceBuffers buffers;
  std::shared_ptr<Events> events = std::make_shared<Events>();
};

TEST_F(VoiceFinish, TakesTheBufferOnceAndReportsTheJob) {
  steps_at({2000});
  text("你好");
  begin(narration(2000, {{200, 1200}}));
  {
    VoiceJobs jobs(services);
    EXPECT_TRUE(voice_finish(db_, events, buffers, jobs, "rec").ok());
    EXPECT_EQ(voice_finish(db_, events, buffers, jobs, "rec").error(),
              "没有可转写的语音数据（本次录制未开启语音输入）");
    EXPECT_TRUE(events->wait_for_notice());
  }
  ASSERT_EQ(events->emitted.size(), 2u);
  EXPECT_EQ(
      events->emitted[0].second,
      R"({"recordingId":"rec","transcribed":1,"failed":0,"ok":true,"summary":"语音转写完成：1 个步骤已补充语音说明"})");
  EXPECT_NE(events->emitted[1].second.find(R"("op":"voice")"), std::string::npos) << events->emitted[1].second;
  EXPECT_EQ(description("s0"), "你好");
}

TEST_F(VoiceFinish, AnEmptyBufferIsReportedWithoutAJob) {
  begin({});
  VoiceJobs jobs(services, [](std::function<void()>) -> Result<std::thread> { return error("no thread expected"); });
  EXPECT_TRUE(voice_finish(db_, events, buffers, jobs, "rec").ok());
  ASSERT_EQ(events->emitted.size(), 2u);
  EXPECT_EQ(
      events->emitted[0].second,
      R"({"recordingId":"rec","transcribed":0,"failed":0,"ok":false,"summary":"麦克风没有采集到任何音频数据（开麦成功但全程无数据），请检查系统麦克风设备后重试"})");
  EXPECT_FALSE(has_buffer());
}

TEST_F(VoiceFinish, APoisonedDatabaseLockOrAThreadThatCannotStartKeepsTheNarration) {
  begin(narration(2000, {{200, 1200}}));
  VoiceJobs refused(
      services, [](std::function<void()>) -> Result<std::thread> { return error("Resource temporarily unavailable"); });
  EXPECT_EQ(voice_finish(db_, events, buffers, refused, "rec").error(),
            "语音转写线程无法启动：Resource temporarily unavailable");
  EXPECT_TRUE(has_buffer());

  poison();
  VoiceJobs jobs(services);
  EXPECT_EQ(voice_finish(db_, events, buffers, jobs, "rec").error(), "poisoned lock: another task failed inside");
  EXPECT_TRUE(has_buffer());
  EXPECT_TRUE(events->emitted.empty());
}

TEST(VoiceJobsPool, AtMostFourRunAndShutdownStopsTheRest) {
  std::atomic<int> running{0}, most{0}, ran{0};
  std::atomic<bool> release{false};
  {
    VoiceJobs jobs;
    for (int i = 0; i < 6; ++i)
      ASSERT_TRUE(jobs.start([&](const VoiceJobServices& s) {
                        const int now = ++running;
                        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                        }
                        while (!release && !s.cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        --running;
                        ++ran;
                      })
                      .ok());
    while (running < 4) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(most, 4);
    jobs.shutdown();  // raises the cancel flag the running jobs carry, drops the queued two
    EXPECT_FALSE(jobs.start([](const VoiceJobServices&) {}).ok());
  }
  EXPECT_EQ(ran, 4);
}

TEST(VoiceJobsPool, AJobThatThrowsLeavesItsWorkerForTheNextJobs) {
  std::atomic<int> ran{0};
  VoiceJobs jobs;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(jobs.start([](const VoiceJobServices&) { throw std::runtime_error("job failed"); }).ok());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(jobs.start([&](const VoiceJobServices&) { ++ran; }).ok());
  for (int waited = 0; ran < 3 && waited < 5000; waited += 2) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(ran, 3);
}

}  // namespace
}  // namespace sarvik::voice
