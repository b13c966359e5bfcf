#pragma once
// The transcription of a recording's narration once the recording ends:
// voice_finish takes the narration out of the shared buffers and hands it to
// a background job, which cuts it into pieces per step, transcribes them one
// after another (each with the previous text as prompt), appends each step's
// text to its description after one undo snapshot, optionally lets a chat
// model correct the texts against the screenshots, and ends with a summary
// on "voice://done" and the job-done notice.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app_events.h"
#include "core/http_client.h"
#include "core/json_write.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/database.h"
#include "voice/correction.h"
#include "voice/speech_client.h"
#include "voice/voice_buffers.h"

namespace sarvik::voice {

inline constexpr const char* kVoiceDoneEvent = "voice://done";
// Below this overall RMS the narration counts as silence.
inline constexpr float kSilentRms = 0.0005f;
inline constexpr std::size_t kPromptChars = 500;
inline constexpr std::size_t kReasonChars = 160;
inline constexpr std::size_t kReasonKeptChars = 157;

inline constexpr const char* kNoVoiceDataText = "没有可转写的语音数据（本次录制未开启语音输入）";
inline constexpr const char* kEmptyBufferText =
    "麦克风没有采集到任何音频数据（开麦成功但全程无数据），请检查系统麦克风设备后重试";
inline constexpr const char* kNoStepsText = "本次录制没有步骤，语音内容已忽略";
inline constexpr const char* kNoSpeechKeyText =
    "未配置可用的语音识别 Key，请在设置 → AI 服务商中配置智谱 AI 的 API Key";
inline constexpr const char* kTooShortText = "录音时长过短，未检测到语音内容";
inline constexpr const char* kNothingRecognisedText = "未识别到清晰人声，已跳过语音补全";

struct VoiceStepRow {
  std::string id;
  std::string description;
  std::int64_t timestamp = 0;
};

struct VoiceDonePayload {
  std::string recording_id;
  std::uint64_t transcribed = 0;
  std::uint64_t failed = 0;
  bool ok = false;
  std::string summary;
};

// recordingId, transcribed, failed, ok, summary, in that order.
json::OrderedValue to_json(const VoiceDonePayload& payload);

struct VoiceJobServices {
  // The job's own connection; empty: sarvik.db in the working folder.
  std::function<Result<db::Connection>()> open_connection;
  // Endpoint, time-out, waits and fallback key of the speech requests.
  TranscribeOptions speech;
  // The chat call and the screenshot redactor of the correction.
  CorrectionServices correction;
  // Raised, the requests end, nothing more is written and nothing is reported.
  const http::CancelFlag* cancel = &http::cancel_requested;
};

// "。原因：" and the first three distinct error texts (with "（×n）" for
// repeats) joined by "；", cut to 157 characters and "..." past 160; empty
// without errors.
std::string failure_reason(const std::vector<std::string>& errors);

// The duration in minutes, rounded half away from zero to one decimal, in
// its shortest form ("0.3", "2", "12.5").
std::string narration_minutes(std::int64_t duration_ms);

// The whole job on its own connection; emits nothing. An error is a failure
// to open the database or to read the steps.
Result<VoiceDonePayload> transcribe_recording_voice(const std::string& recording_id, VoiceBuffer buffer,
                                                    const VoiceJobServices& services = {});

// The job, its log line, "voice://done" and the job-done notice; a job
// stopped by shutdown reports nothing.
void voice_transcribe_thread(const std::shared_ptr<AppEvents>& app, const std::string& recording_id,
                             const std::string& title, VoiceBuffer buffer, const VoiceJobServices& services);

// The running transcription jobs: at most four at once, each on a thread of
// its own, the others queued. Shutdown raises the cancel flag every request
// and wait of the jobs carries and joins their threads; queued jobs are
// dropped.
class VoiceJobs {
 public:
  static constexpr std::size_t kMaxRunning = 4;
  using Job = std::function<void(const VoiceJobServices&)>;
  // Starts a thread running `body`; an error when the system refuses one.
  using ThreadStarter = std::function<Result<std::thread>(std::function<void()> body)>;

  explicit VoiceJobs(VoiceJobServices services = {}, ThreadStarter start_thread = {});
  ~VoiceJobs();
  VoiceJobs(const VoiceJobs&) = delete;
  VoiceJobs& operator=(const VoiceJobs&) = delete;

  // Queues the job; an error (the job dropped) when no thread runs or can be
  // started for it, or after shutdown.
  Result<void> start(Job job);
  void shutdown();

 private:
  void work();

  VoiceJobServices services_;
  ThreadStarter start_thread_;
  http::CancelFlag cancel_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::vector<std::thread> workers_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Takes the recording's narration and starts its job; answers at once. The
// title is read first, so a poisoned database lock leaves the narration in
// the buffers.
Result<void> voice_finish(db::DbState& db, const std::shared_ptr<AppEvents>& app, VoiceBuffers& state, VoiceJobs& jobs,
                          const std::string& recording_id);

}  // namespace sarvik::voice
