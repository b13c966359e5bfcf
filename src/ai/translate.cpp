#include "ai/translate.h"

#include <algorithm>
#include <system_error>

#include "ai/commands.h"
#include "core/guard.h"
#include "core/json_read.h"
#include "core/json_text.h"
#include "core/json_write.h"
#include "core/logs.h"
#include "core/utf8.h"
#include "db/recordings.h"

namespace sarvik::ai {

LoadedTranslations load_translations(db::Connection& conn, const std::string& recording_id) {
  LoadedTranslations out;
  auto text = db::read_translations(conn, recording_id);
  if (!text) {
    out.failure = LoadedTranslations::Failure::read;
    out.error = text.error();
    return out;
  }
  if (!*text) return out;
  auto parsed = json::parse_strict(**text);
  if (!parsed) {
    out.failure = LoadedTranslations::Failure::damaged;
    out.error = "现有译文 JSON 损坏：" + parsed.error() + "（将新建覆盖）";
    return out;
  }
  out.value = std::move(parsed).value();
  return out;
}

std::string write_translations_text(const json::Value& translations) {
  return json::write_sorted(json::OrderedValue(translations));
}

Result<json::Value> get_recording_translations(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
  SARVIK_ASSIGN_OR_RETURN(auto text, db::read_translations(*conn, recording_id));
  if (!text) return json::Value(nullptr);
  auto parsed = json::parse_strict(*text);
  if (!parsed) return error("译文 JSON 损坏：" + parsed.error());
  return std::move(parsed).value();
}

Result<void> save_recording_translations(db::DbState& db, const std::string& recording_id,
                                         const json::Value& translations) {
  if (!translations.is_object()) return error("译文必须是 JSON 对象");
  // The writer replaces bad UTF-8 instead of failing, so there is no
  // serialisation error to report.
  const std::string text = write_translations_text(translations);
  SARVIK_ASSIGN_OR_RETURN(auto conn, db.lock());
  return db::write_translations(*conn, recording_id, text);
}

// ---- translating a recording ----------------------------------------------

namespace {

const json::RecordReader<TranslatedStep>& translated_step_reader() {
  static const json::RecordReader<TranslatedStep> reader(
      "TranslatedStep", {json::field("i", &TranslatedStep::i), json::trailing_field("t", &TranslatedStep::t),
                         json::trailing_field("d", &TranslatedStep::d)});
  return reader;
}

}  // namespace

Result<void> read_into(std::vector<TranslatedStep>& out, const json::Value& v) {
  SARVIK_ASSIGN_OR_RETURN(out, json::read_record_list(v, translated_step_reader()));
  return {};
}

namespace {

const json::RecordReader<TranslatedGuide>& translated_guide_reader() {
  static const json::RecordReader<TranslatedGuide> reader(
      "TranslatedGuide",
      {json::trailing_field("title", &TranslatedGuide::title), json::trailing_field("steps", &TranslatedGuide::steps)});
  return reader;
}

json::Value entry_of(std::string_view title, json::Value steps) {
  json::Value entry = json::Value::object();
  entry["title"] = std::string(title);
  entry["steps"] = std::move(steps);
  return entry;
}

json::Value step_texts(const std::string& title, const std::string& description) {
  return json::Value{{"title", title}, {"description", description}};
}

// BEGIN IMMEDIATE takes the write lock at once, so the column read inside is
// the one the update replaces.
class WriteTransaction {
 public:
  static Result<WriteTransaction> begin(db::Connection& conn) {
    SARVIK_TRY(conn.execute_batch("BEGIN IMMEDIATE"));
    return WriteTransaction(conn);
  }
  WriteTransaction(WriteTransaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  WriteTransaction& operator=(WriteTransaction&&) = delete;
  ~WriteTransaction() {
    if (conn_) (void)conn_->execute_batch("ROLLBACK");
  }
  Result<void> commit() {
    auto done = conn_->execute_batch("COMMIT");
    if (done) conn_ = nullptr;
    return done;
  }

 private:
  explicit WriteTransaction(db::Connection& conn) : conn_(&conn) {}
  db::Connection* conn_;
};

// Sets only this job's language on the value stored now, so that an entry
// another job stored meanwhile is kept; a value that is damaged or not an
// object by now gives way to the object the job was handed.
Result<void> store_entry(db::Connection& conn, const std::string& recording_id, const std::string& lang,
                         json::Value handed, json::Value entry) {
  SARVIK_ASSIGN_OR_RETURN(WriteTransaction transaction, WriteTransaction::begin(conn));
  auto current = load_translations(conn, recording_id);
  json::Value value = current.ok() && current.value.is_object() ? std::move(current.value) : std::move(handed);
  if (!value.is_object()) value = json::Value::object();
  value[lang] = std::move(entry);
  SARVIK_TRY(db::write_translations(conn, recording_id, write_translations_text(value)));
  return transaction.commit();
}

}  // namespace

const char* const kTranslationSystemPrompt =
    "你是专业的软件操作教程翻译引擎。只输出严格的 JSON 对象，不要输出任何其他文字。";

std::optional<std::string_view> translation_language_name(std::string_view code) {
  for (const auto& language : kTranslationLanguages)
    if (language.code == code) return language.name;
  return std::nullopt;
}

Result<TranslatedGuide> read_translated_guide(std::string_view text) {
  SARVIK_ASSIGN_OR_RETURN(json::Value value, json::parse_strict(text));
  return translated_guide_reader().read(value);
}

Result<TranslatedGuide> read_translation_answer(std::string_view answer) {
  const std::string_view trimmed = utf8::trim(answer);
  if (!trimmed.empty() && trimmed.front() == '{') {
    if (auto guide = read_translated_guide(trimmed)) return guide;
  }
  const auto first = trimmed.find('{');
  const auto last = trimmed.rfind('}');
  if (first != std::string_view::npos && last != std::string_view::npos && last > first) {
    if (auto guide = read_translated_guide(trimmed.substr(first, last - first + 1))) return guide;
  }
  return error("译文 JSON 解析失败（原文前 120 字：" + std::string(utf8::take_chars(answer, 120)) + "）");
}

std::string build_translation_step_list(const std::vector<TranslationStepRow>& rows) {
  std::string out = "[";
  for (const auto& row : rows) {
    if (out.size() > 1) out.push_back(',');
    json::ObjectText step(out);
    step.text("d", row.description);
    step.integer("i", row.order_index);
    step.text("t", row.title);
  }
  out.push_back(']');
  return out;
}

std::string build_translation_prompt(std::string_view language_name, std::string_view recording_title,
                                     std::string_view step_list) {
  const std::string name(language_name);
  std::string prompt = "请把下面这份操作教程从原文翻译成" + name + "。\n";
  prompt += "要求：\n";
  prompt += "1. 只翻译文字含义，保持操作说明清晰、口语自然，符合" + name + "用户的使用习惯；\n";
  prompt += "2. 步骤描述中夹杂在普通说明里的语音转写内容也要一并翻译；\n";
  prompt += "3. 不要增加或删除步骤，不要合并或改写内容；\n";
  prompt += "4. 严格只输出一个 JSON 对象，不要任何解释、markdown 代码块或其他文字。\n";
  prompt +=
      "输出格式：{\"title\":\"教程标题译文\",\"steps\":[{\"i\":步骤序号,\"t\":\"步骤标题译文\",\"d\":\"步骤描述译文\"},"
      "...]}，i 必须与输入一致，steps 数量必须与输入一致。\n";
  prompt += "\n";
  prompt += "待翻译步骤列表（教程标题：" + std::string(recording_title) + "）：\n";
  prompt += step_list;
  return prompt;
}

Result<std::string> translate_guide(TranslationJob job, const ChatOptions& chat, const ConnectionOpener& open) {
  const std::string prompt = build_translation_prompt(job.lang_name, job.title, build_translation_step_list(job.rows));
  std::vector<ChatMessage> messages;
  messages.push_back({"system", json::OrderedValue(kTranslationSystemPrompt)});
  messages.push_back({"user", json::OrderedValue(prompt)});
  SARVIK_ASSIGN_OR_RETURN(std::string answer,
                          chat_completion(job.config, std::move(messages), kTranslationMaxTokens, chat));
  SARVIK_ASSIGN_OR_RETURN(TranslatedGuide guide, read_translation_answer(answer));
  if (guide.steps.empty()) return error("模型返回了空译文，请重试");

  json::Value steps = json::Value::object();
  for (auto& step : guide.steps) steps[std::to_string(step.i)] = step_texts(step.t, step.d);
  const bool blank_title = utf8::trim(guide.title).empty();
  json::Value entry = entry_of(blank_title ? job.title : guide.title, std::move(steps));

  SARVIK_ASSIGN_OR_RETURN(db::Connection conn, open());
  SARVIK_TRY(store_entry(conn, job.recording_id, job.lang, std::move(job.translations), std::move(entry)));
  return "已生成 " + job.lang_name + " 译文副本（" + std::to_string(job.rows.size()) + " 个步骤）";
}

void run_translation_thread(AppEvents& app, TranslationJob job, const ChatOptions& chat, const ConnectionOpener& open) {
  const std::string recording_id = job.recording_id;
  const std::string lang = job.lang;
  const std::string title = job.title;
  auto outcome = translate_guide(std::move(job), chat, open);
  const bool ok = outcome.ok();
  const std::string summary = ok ? *outcome : outcome.error();
  debug_log("[TRANSLATE] " + std::string(ok ? "done" : "failed") + " for " + recording_id + " (" + lang +
            "): " + one_line(summary));
  app.emit(kTranslateDoneEvent,
           json::OrderedValue{{"recordingId", recording_id}, {"lang", lang}, {"ok", ok}, {"summary", summary}});
  notify_job_done(app, recording_id, title, JobOp::translate, ok, summary);
}

TranslationJobs::TranslationJobs(ConnectionOpener open) : open_(std::move(open)) {}

TranslationJobs::~TranslationJobs() { stop(); }

TranslationJobs::Slot::~Slot() {
  if (owner_) owner_->release();
}

void TranslationJobs::release() {
  std::lock_guard<std::mutex> held(mutex_);
  --reserved_;
}

void TranslationJobs::thread_ended() {
  std::lock_guard<std::mutex> held(mutex_);
  --reserved_;
  finished_.push_back(std::this_thread::get_id());
}

Result<TranslationJobs::Slot> TranslationJobs::reserve() {
  std::list<std::thread> done;
  bool reserved = false;
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Threads that have ended are joined here rather than piling up.
    for (auto it = threads_.begin(); it != threads_.end();) {
      const bool finished = std::find(finished_.begin(), finished_.end(), it->get_id()) != finished_.end();
      if (finished) {
        finished_.erase(std::find(finished_.begin(), finished_.end(), it->get_id()));
        done.splice(done.end(), threads_, it++);
      } else {
        ++it;
      }
    }
    if (!stopped_ && reserved_ < kMaxTranslationJobs) {
      ++reserved_;
      reserved = true;
    }
  }
  for (auto& t : done) t.join();
  if (!reserved) return error("已有 " + std::to_string(kMaxTranslationJobs) + " 个翻译任务在进行，请稍后再试");
  return Slot(this);
}

ChatOptions TranslationJobs::chat_options() const {
  ChatOptions options;
  options.cancel = &cancel_;
  return options;
}

Result<void> TranslationJobs::start(Slot slot, AppEvents& app, TranslationJob job) {
  std::lock_guard<std::mutex> held(mutex_);
  try {
    threads_.push_back(spawn_thread("translate", [this, &app, job = std::move(job)]() mutable {
      // Gives the place back however the job ends.
      struct Ended {
        TranslationJobs* jobs;
        ~Ended() { jobs->thread_ended(); }
      } ended{this};
      run_translation_thread(app, std::move(job), chat_options(), open_);
    }));
  } catch (const std::system_error& e) {
    return error("翻译任务无法启动：" + std::string(e.what()));
  }
  // The thread gives the place back when it ends.
  slot.owner_ = nullptr;
  return {};
}

void TranslationJobs::stop() {
  std::list<std::thread> running;
  {
    std::lock_guard<std::mutex> held(mutex_);
    stopped_ = true;
    cancel_ = true;
    running.swap(threads_);
  }
  for (auto& t : running) t.join();
}

Result<void> translate_recording(db::DbState& db, AppEvents& app, TranslationJobs& jobs,
                                 const std::string& recording_id, const std::string& lang) {
  const auto lang_name = translation_language_name(lang);
  if (!lang_name) return error("不支持的目标语言：" + json::echoed(lang));
  SARVIK_ASSIGN_OR_RETURN(TranslationJobs::Slot slot, jobs.reserve());

  TranslationJob job;
  {
    // Refused before anything is stored when the request can't be sent.
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    SARVIK_ASSIGN_OR_RETURN(job.config, load_usable_ai_config(*guard));
  }
  job.recording_id = recording_id;
  job.lang = lang;
  job.lang_name = std::string(*lang_name);
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    db::Connection& conn = *guard;
    auto title = [&]() -> Result<std::string> {
      SARVIK_ASSIGN_OR_RETURN(db::Statement stmt, conn.prepare_cached("SELECT title FROM recordings WHERE id = ?1"));
      SARVIK_TRY(stmt.bind(1, recording_id));
      SARVIK_ASSIGN_OR_RETURN(const bool row, stmt.step());
      if (!row) return error(db::kNoRowsText);
      return stmt.text(0);
    }();
    if (!title) return error("recording not found: " + title.error());
    job.title = std::move(*title);

    SARVIK_ASSIGN_OR_RETURN(
        db::Statement steps,
        conn.prepare_cached(
            "SELECT order_index, title, description FROM steps WHERE recording_id = ?1 ORDER BY order_index"));
    SARVIK_TRY(steps.bind(1, recording_id));
    for (;;) {
      auto more = steps.step();
      if (!more || !*more) break;
      auto order_index = steps.i64(0);
      auto step_title = steps.text(1);
      auto description = steps.text(2);
      if (order_index && step_title && description)
        job.rows.push_back({*order_index, std::move(*step_title), std::move(*description)});
    }

    auto stored = load_translations(conn, recording_id);
    if (stored.failure == LoadedTranslations::Failure::read) return error(stored.error);
    // A damaged text, or a value that is not an object, starts afresh.
    json::Value translations =
        stored.ok() && stored.value.is_object() ? std::move(stored.value) : json::Value::object();
    if (translations.empty()) {
      json::Value steps_of = json::Value::object();
      for (const auto& row : job.rows)
        steps_of[std::to_string(row.order_index)] = step_texts(row.title, row.description);
      translations[kOriginalEntryKey] = entry_of(job.title, std::move(steps_of));
      SARVIK_TRY(db::write_translations(conn, recording_id, write_translations_text(translations)));
    }
    job.translations = std::move(translations);
  }
  if (job.rows.empty()) return error("本次录制没有步骤，没有可翻译的内容");
  return jobs.start(std::move(slot), app, std::move(job));
}

}  // namespace sarvik::ai
