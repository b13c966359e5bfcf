#include "voice/transcription_job.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <system_error>

#include "ai/commands.h"
#include "ai/http.h"
#include "ai/screenshot_prep.h"
#include "core/guard.h"
#include "core/logs.h"
#include "core/utf8.h"
#include "db/recordings.h"
#include "editor/history.h"
#include "voice/description_store.h"
#include "voice/segmentation.h"
#include "voice/voice_settings.h"

namespace sarvik::voice {

namespace {

constexpr const char* kUserChannel = "用户配置";
constexpr const char* kFreeChannel = "内置免费通道";

std::string fixed5(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.5f", value);
  return text;
}

VoiceDonePayload payload(const std::string& id, std::uint64_t transcribed, std::uint64_t failed, bool ok,
                         std::string summary) {
  return VoiceDonePayload{id, transcribed, failed, ok, std::move(summary)};
}

Result<std::vector<VoiceStepRow>> read_step_rows(db::Connection& conn, const std::string& recording_id) {
  auto stmt = conn.prepare("SELECT id, description, timestamp FROM steps WHERE recording_id = ?1 ORDER BY order_index");
  if (!stmt) return error("read steps failed: " + stmt.error());
  if (auto bound = stmt->bind(1, recording_id); !bound) return error("read steps failed: " + bound.error());
  std::vector<VoiceStepRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;
    auto id = stmt->text(0);
    auto description = stmt->optional_text(1);
    auto timestamp = stmt->i64(2);
    if (!id || !description || !timestamp) continue;  // a row that does not read is skipped
    rows.push_back({std::move(*id), description->value_or(""), *timestamp});
  }
  return rows;
}

struct SpeechChannel {
  std::string key;
  const char* label;
};

SpeechChannel choose_speech_channel(const ai::AiConfig& config) {
  const bool serves_speech = ai::provider_supports_asr(config.provider.id, config.provider.base_url);
  if (serves_speech && !utf8::trim(config.api_key).empty()) return {config.api_key, kUserChannel};
  const auto pool = ai::builtin_key_pool();
  return {pool.empty() ? std::string() : pool.front(), kFreeChannel};
}

// Overall RMS of the samples scaled to [-1, 1), summed in double precision.
float overall_rms(std::span<const std::uint8_t> pcm) {
  const std::size_t samples = pcm.size() / 2;
  if (samples == 0) return 0.0f;
  double sum = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    const double v = static_cast<double>(s) / 32768.0;
    sum += v * v;
  }
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples)));
}

std::string job_summary(std::uint64_t transcribed, std::uint64_t failed, std::uint64_t attempted, std::size_t steps,
                        const std::vector<std::string>& errors) {
  const std::string n = std::to_string(transcribed), total = std::to_string(steps), f = std::to_string(failed);
  if (transcribed > 0 && failed > 0)
    return "语音转写完成：" + n + "/" + total + " 个步骤已补充语音说明（" + f + " 个失败）" + failure_reason(errors);
  if (transcribed > 0 && transcribed < steps)
    return "语音转写完成：" + n + "/" + total +
           " 个步骤已补充语音说明（其余步骤未识别到语音，可能语句过短或音量低，可手动补充）";
  if (transcribed > 0) return "语音转写完成：" + n + " 个步骤已补充语音说明";
  if (failed > 0) return "语音转写失败（" + f + " 段）" + failure_reason(errors);
  if (attempted > 0) return kNothingRecognisedText;
  return kTooShortText;
}

bool stopped(const VoiceJobServices& services) { return services.cancel && services.cancel->load(); }

const Error kStopped{"transcription stopped: the program is closing"};

}  // namespace

json::OrderedValue to_json(const VoiceDonePayload& payload) {
  json::OrderedValue out = json::OrderedValue::object();
  out["recordingId"] = payload.recording_id;
  out["transcribed"] = payload.transcribed;
  out["failed"] = payload.failed;
  out["ok"] = payload.ok;
  out["summary"] = payload.summary;
  return out;
}

std::string failure_reason(const std::vector<std::string>& errors) {
  std::vector<std::string> distinct;
  std::map<std::string, std::size_t> counts;
  for (const std::string& e : errors) {
    std::string text(utf8::trim(e));
    if (text.empty()) continue;
    if (counts[text]++ == 0) distinct.push_back(std::move(text));
  }
  if (distinct.empty()) return {};
  std::string joined;
  for (std::size_t i = 0; i < distinct.size() && i < 3; ++i) {
    if (i > 0) joined += "；";
    joined += distinct[i];
    if (const std::size_t n = counts[distinct[i]]; n >= 2) joined += "（×" + std::to_string(n) + "）";
  }
  const std::string valid = utf8::repair(joined);
  if (utf8::count_chars(valid) > kReasonChars) joined = std::string(utf8::take_chars(valid, kReasonKeptChars)) + "...";
  return "。原因：" + joined;
}

std::string narration_minutes(std::int64_t duration_ms) {
  // One division, correctly rounded: the halves of a tenth (multiples of 3 s)
  // are exact, so std::round sees them as they are.
  const double minutes = std::round(static_cast<double>(duration_ms) / 6000.0) / 10.0;
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, minutes);
  return ec == std::errc() ? std::string(text, end) : std::string("0");
}

Result<VoiceDonePayload> transcribe_recording_voice(const std::string& recording_id, VoiceBuffer buffer,
                                                    const VoiceJobServices& services) {
  SARVIK_ASSIGN_OR_RETURN(db::Connection conn,
                          services.open_connection ? services.open_connection() : db::open_database({}));
  SARVIK_ASSIGN_OR_RETURN(const std::vector<VoiceStepRow> rows, read_step_rows(conn, recording_id));
  if (rows.empty()) return payload(recording_id, 0, 0, true, kNoStepsText);

  const ai::AiConfig config = ai::load_active_ai_config(conn);
  const SpeechChannel channel = choose_speech_channel(config);
  if (utf8::trim(channel.key).empty()) return payload(recording_id, 0, 0, false, kNoSpeechKeyText);
  debug_log("[VOICE] channel " + recording_id + ": provider=" + config.provider.id + " (" + channel.label +
            "), model=" + std::string(kAsrModel));

  const std::uint32_t rate = buffer.sample_rate;
  const std::int64_t duration_ms = pcm_total_ms(buffer.pcm.size(), rate);
  const float rms = overall_rms(buffer.pcm);
  const auto regions = detect_voice_regions(buffer.pcm, rate);
  std::int64_t speech_ms = 0;
  for (const VoiceRegion& r : regions) speech_ms += r.end_ms - r.start_ms;
  std::vector<std::int64_t> offsets;
  for (const VoiceStepRow& row : rows) offsets.push_back(row.timestamp - buffer.started_at_ms);
  debug_log("[VOICE] transcribe " + recording_id + ": audio " + std::to_string(duration_ms) + "ms (" +
            std::to_string(buffer.pcm.size() / 1024) + " KB), overall_rms=" + fixed5(rms) +
            ", regions=" + std::to_string(regions.size()) + " (" + std::to_string(speech_ms) +
            "ms speech), started_at=" + std::to_string(buffer.started_at_ms) +
            ", first_step_offset=" + std::to_string(offsets.front()) + "ms, steps=" + std::to_string(rows.size()));

  std::vector<StepAudio> audio = assign_regions_to_steps(buffer.pcm, rate, offsets);
  bool fallback = false;
  if (audio.empty() && rms > kSilentRms) {
    fallback = true;
    debug_log("[VOICE] VAD found 0 regions but signal present (rms=" + fixed5(rms) + ") → fallback raw slicing");
    audio = slice_audio_by_steps(buffer.pcm, rate, offsets);
  }
  // The pieces are views into the narration, which lives until the job ends.

  if (audio.empty()) {
    return payload(recording_id, 0, 0, false,
                   rms <= kSilentRms ? "录音 " + narration_minutes(duration_ms) +
                                           " 分钟全程接近静音：麦克风没有拾到声音，请检查系统麦克风设备选择与输入音量"
                                     : kTooShortText);
  }

  const std::vector<std::string> user_words = load_user_hotwords(conn);
  const std::vector<std::string> hotwords = build_hotwords(user_words);
  debug_log("[VOICE] hotwords: " + std::to_string(user_words.size()) + " custom + " +
            std::to_string(BUILTIN_HOTWORDS.size()) + " builtin = " + std::to_string(hotwords.size()) + " total");

  TranscribeOptions speech = services.speech;
  speech.cancel = services.cancel;
  std::uint64_t transcribed = 0, failed = 0, attempted = 0;
  std::vector<std::string> errors;
  std::string last_text;
  std::vector<std::pair<std::size_t, std::string>> pending;
  for (const StepAudio& step : audio) {
    const std::string& step_id = rows[step.step_index].id;
    const std::string order = std::to_string(step.step_index);
    std::string joined;
    for (const auto& piece : step.pieces) {
      ++attempted;
      const std::vector<std::uint8_t> wav = encode_wav_pcm16(piece, rate);
      const std::string prompt(utf8::take_chars(utf8::trim(last_text), kPromptChars));
      auto text = transcribe_chunk(channel.key, wav, hotwords, prompt, speech);
      if (stopped(services)) return kStopped;
      if (!text) {
        ++failed;
        errors.push_back(text.error());
        debug_log("[VOICE] step " + step_id + " (order " + order + ") ASR failed: " + one_line(text.error()));
        break;
      }
      if (text->empty()) {
        debug_log("[VOICE] step " + step_id + " (order " + order + ") ASR returned empty text (chunk " +
                  std::to_string(attempted) + "/" + std::to_string(step.pieces.size()) + ")");
        continue;
      }
      joined += *text;
      last_text = std::move(*text);
    }
    std::string trimmed(utf8::trim(joined));
    if (!trimmed.empty()) pending.emplace_back(step.step_index, std::move(trimmed));
  }
  audio.clear();

  std::vector<TranscribedStep> written;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (stopped(services)) return kStopped;
    const auto& [index, text] = pending[i];
    const std::string& step_id = rows[index].id;
    // One snapshot before the first write, so one undo restores every
    // description this job changes; a failed snapshot does not stop the job.
    if (i == 0) (void)editor::push_undo_snapshot(conn, recording_id);
    // The description is re-read at the write, so an edit made while the
    // requests ran is kept and the text goes after it.
    auto update = update_step_description(
        conn, step_id, [&](const std::string& current) { return append_to_description(current, text); });
    if (!update) {
      ++failed;
      errors.push_back("写库失败：" + update.error());
    } else if (update->outcome != DescriptionWrite::written) {
      ++failed;
      errors.push_back("写库失败：step " + step_id + " not found");
    } else {
      ++transcribed;
      written.push_back({step_id, std::move(update->before), text});
    }
  }

  std::uint64_t corrected = 0;
  std::string correction_refused;
  const bool user_chat = ai::provider_supports_asr(config.provider.id, config.provider.base_url);
  const ai::AiConfig chat = user_chat ? ai::clone_ai_config(config) : ai::builtin_free_provider();
  const bool correct = transcribed > 0 && is_voice_correction_enabled(conn) && !stopped(services);
  // Without a chat key no picture is masked for a request that can't go.
  if (correct) {
    if (auto missing = ai::missing_key_text(chat)) {
      // The provider's own key may be missing for a reason the resolution
      // knows (a locked keyring) while the speech went through the pool.
      auto usable = user_chat ? ai::load_usable_ai_config(conn) : Result<ai::AiConfig>(error(*missing));
      correction_refused = usable ? std::move(*missing) : usable.error();
      debug_log("[VOICE][AI-CORRECT] not run: " + correction_refused);
    }
  }
  if (correct && correction_refused.empty()) {
    debug_log("[VOICE][AI-CORRECT] " + std::to_string(written.size()) + " targets (cap " +
              std::to_string(kMaxCorrectedSteps) + "), model=" + chat.provider.model +
              ", channel=" + (user_chat ? kUserChannel : kFreeChannel));
    CorrectionServices correction = services.correction;
    correction.cancel = services.cancel;
    const CorrectionOutcome outcome = correct_transcripts_with_ai(conn, chat, written, correction);
    if (stopped(services)) return kStopped;
    for (const std::string& e : outcome.errors) debug_log("[VOICE][AI-CORRECT] failed: " + one_line(e));
    debug_log("[VOICE][AI-CORRECT] done: " + std::to_string(outcome.corrected) + " fixed");
    corrected = outcome.corrected;
  }

  std::string summary = job_summary(transcribed, failed, attempted, rows.size(), errors);
  if (corrected > 0) summary += "，AI 已结合截图修正 " + std::to_string(corrected) + " 处疑似口音错字";
  if (!correction_refused.empty()) summary += "。AI 修正未进行：" + correction_refused;
  debug_log("[VOICE] result " + recording_id + ": transcribed=" + std::to_string(transcribed) +
            ", failed=" + std::to_string(failed) + ", attempted=" + std::to_string(attempted) +
            ", fallback=" + (fallback ? "true" : "false"));
  return payload(recording_id, transcribed, failed, failed == 0, std::move(summary));
}

void voice_transcribe_thread(const std::shared_ptr<AppEvents>& app, const std::string& recording_id,
                             const std::string& title, VoiceBuffer buffer, const VoiceJobServices& services) {
  auto result = transcribe_recording_voice(recording_id, std::move(buffer), services);
  if (stopped(services)) return;
  VoiceDonePayload done;
  if (result) {
    done = std::move(result).value();
    debug_log("[VOICE] done for " + recording_id + ": " + one_line(done.summary));
  } else {
    debug_log("[VOICE] fatal for " + recording_id + ": " + one_line(result.error()));
    done = payload(recording_id, 0, 0, false, result.error());
  }
  app->emit(kVoiceDoneEvent, to_json(done));
  notify_job_done(*app, recording_id, title, JobOp::voice, done.ok, done.summary);
}

VoiceJobs::VoiceJobs(VoiceJobServices services, ThreadStarter start_thread)
    : services_(std::move(services)), start_thread_(std::move(start_thread)) {
  services_.cancel = &cancel_;
  if (!start_thread_) {
    start_thread_ = [](std::function<void()> body) -> Result<std::thread> {
      try {
        return spawn_thread("voice-job", std::move(body));
      } catch (const std::system_error& e) {
        return error(e.what());
      }
    };
  }
}

VoiceJobs::~VoiceJobs() { shutdown(); }

Result<void> VoiceJobs::start(Job job) {
  std::lock_guard<std::mutex> held(mutex_);
  if (stopping_) return error("the program is closing");
  queue_.push_back(std::move(job));
  if (queue_.size() > idle_ && workers_.size() < kMaxRunning) {
    auto thread = start_thread_([this] { work(); });
    if (thread) {
      workers_.push_back(std::move(thread).value());
    } else if (workers_.empty()) {
      queue_.pop_back();
      return std::move(thread).take_error();
    }
    // Otherwise a running job's thread takes this one when it is done.
  }
  wake_.notify_one();
  return {};
}

void VoiceJobs::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopping_ = true;
    cancel_ = true;
    queue_.clear();
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& t : workers)
    if (t.joinable()) t.join();
}

void VoiceJobs::work() {
  std::unique_lock<std::mutex> held(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(held, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    held.unlock();
    // A job that throws is reported and this worker goes on: a worker that
    // ended would still count as one of the running few, and after a few
    // such failures the queued narrations would never be transcribed.
    run_guarded([&] { job(services_); });
    held.lock();
  }
}

Result<void> voice_finish(db::DbState& db, const std::shared_ptr<AppEvents>& app, VoiceBuffers& state, VoiceJobs& jobs,
                          const std::string& recording_id) {
  std::string title;
  {
    SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
    // The narration would be written to no recording.
    SARVIK_TRY(db::recording_exists(*conn, recording_id));
    auto stmt = conn->prepare_cached("SELECT title FROM recordings WHERE id = ?1");
    if (stmt && stmt->bind(1, recording_id)) {
      auto row = stmt->step();
      if (row && *row) {
        auto text = stmt->optional_text(0);
        if (text && *text) title = **text;
      }
    }
  }
  auto buffer = std::make_shared<VoiceBuffer>();
  {
    SARVIK_ASSIGN_OR_RETURN(auto map, state.lock());
    auto entry = map->find(recording_id);
    if (entry == map->end()) return error(kNoVoiceDataText);
    *buffer = std::move(entry->second);
    map->erase(entry);
  }
  if (buffer->pcm.empty()) {
    debug_log("[VOICE] finish for " + recording_id +
              ": buffer EMPTY (voice_begin was called but no PCM arrived; capture likely died or mic gave silence)");
    app->emit(kVoiceDoneEvent, to_json(payload(recording_id, 0, 0, false, kEmptyBufferText)));
    notify_job_done(*app, recording_id, title, JobOp::voice, false, kEmptyBufferText);
    return {};
  }
  auto started = jobs.start([app, recording_id, title, buffer](const VoiceJobServices& services) {
    voice_transcribe_thread(app, recording_id, title, std::move(*buffer), services);
  });
  if (started) return {};
  // The narration goes back, so a later call can still transcribe it.
  if (auto map = state.lock()) (**map).emplace(recording_id, std::move(*buffer));
  return error("语音转写线程无法启动：" + started.error());
}

}  // namespace sarvik::voice
