#pragma once
// A recording's translations: one JSON object in the `translations` column of
// `recordings`, holding "__orig" (the texts from before the first
// translation) and one entry per translated language, each
//   {"steps":{"<order_index>":{"description":"…","title":"…"}},"title":"…"}.
// Written compact with the members of every object in ascending byte order.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ai/http.h"
#include "ai/providers.h"
#include "core/app_events.h"

#include "core/json_read.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/database.h"

namespace sarvik::ai {

inline constexpr const char* kOriginalEntryKey = "__orig";

// The stored value as read, or why it could not be: the translation job
// starts afresh over a damaged text but gives up on a read failure.
struct LoadedTranslations {
  enum class Failure { none, read, damaged };
  Failure failure = Failure::none;
  json::Value value = json::Value::object();  // the stored value; an empty object when nothing is stored
  std::string error;                          // the failure's text

  bool ok() const { return failure == Failure::none; }
};

// The column of `recording_id` parsed, whatever JSON kind it holds (null
// included); an empty object for NULL or empty text. Takes no lock: the
// caller holds the connection.
LoadedTranslations load_translations(db::Connection& conn, const std::string& recording_id);

// The text every writer stores.
std::string write_translations_text(const json::Value& translations);

// ---- commands -------------------------------------------------------------

// The stored value as it is, or null when nothing is stored.
Result<json::Value> get_recording_translations(db::DbState& db, const std::string& recording_id);
// Replaces the whole column with `translations`, which must be an object.
Result<void> save_recording_translations(db::DbState& db, const std::string& recording_id,
                                         const json::Value& translations);

// ---- translating a recording ----------------------------------------------

struct TranslationLanguage {
  std::string_view code;  // the entry's key and the event's `lang`
  std::string_view name;  // written into the prompt and the summary
};
inline constexpr TranslationLanguage kTranslationLanguages[] = {
    {"zh", "中文"}, {"en", "English"}, {"ja", "日本語"}, {"ko", "한국어"}, {"es", "Español"}};

// The display name of an exact code, or none.
std::optional<std::string_view> translation_language_name(std::string_view code);

inline constexpr const char* kTranslateDoneEvent = "translate://done";
inline constexpr std::uint32_t kTranslationMaxTokens = 8192;
inline constexpr std::size_t kMaxTranslationJobs = 4;

struct TranslationStepRow {
  std::int64_t order_index = 0;
  std::string title;
  std::string description;
};

// The model's answer as read: from an object or from an array of the fields
// in order (title, steps; i, t, d), later fields defaulting when the array is
// short. A step without a true 64-bit integer `i` does not read.
struct TranslatedStep {
  std::int64_t i = 0;
  std::string t;
  std::string d;
};
struct TranslatedGuide {
  std::string title;
  std::vector<TranslatedStep> steps;
};

// Lets the guide's reader read its step list.
Result<void> read_into(std::vector<TranslatedStep>& out, const json::Value& v);

// The whole text as one guide, blanks around it allowed.
Result<TranslatedGuide> read_translated_guide(std::string_view text);
// The trimmed answer when it starts with "{", else the span from its first
// "{" to its last "}": the first that reads. The failure is the user's text.
Result<TranslatedGuide> read_translation_answer(std::string_view answer);

// [{"d":…,"i":…,"t":…},…] in row order, compact.
std::string build_translation_step_list(const std::vector<TranslationStepRow>& rows);
std::string build_translation_prompt(std::string_view language_name, std::string_view recording_title,
                                     std::string_view step_list);
extern const char* const kTranslationSystemPrompt;

// What one job owns: everything it needs was read by the command.
struct TranslationJob {
  std::string recording_id;
  std::string lang;
  std::string lang_name;
  std::string title;
  std::vector<TranslationStepRow> rows;
  json::Value translations;  // the object as the command left it
  AiConfig config;
};

using ConnectionOpener = std::function<Result<db::Connection>()>;

// The running translation threads: at most kMaxTranslationJobs at once, each
// ended by stop(), which raises the chat client's cancel flag of these jobs
// (a request or a retry wait then ends within a fraction of a second) and
// joins them. The owner stops it before the event sink goes away.
class TranslationJobs {
 public:
  // `open` gives a job its own connection for the final write (by default on
  // sarvik.db in the working folder; the program hands its own file).
  explicit TranslationJobs(ConnectionOpener open = [] { return db::open_database({}); });
  ~TranslationJobs();
  TranslationJobs(const TranslationJobs&) = delete;
  TranslationJobs& operator=(const TranslationJobs&) = delete;

  // A place for one more job, held until the job's thread ends or the
  // holder gives it back by dropping it unused.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    ~Slot();

   private:
    friend class TranslationJobs;
    explicit Slot(TranslationJobs* owner) : owner_(owner) {}
    TranslationJobs* owner_;
  };
  Result<Slot> reserve();
  // Runs the job on a thread of its own; an error when the thread can't start.
  Result<void> start(Slot slot, AppEvents& app, TranslationJob job);

  void stop();

  const ConnectionOpener& opener() const { return open_; }
  ChatOptions chat_options() const;

 private:
  void release();
  void thread_ended();

  ConnectionOpener open_;
  http::CancelFlag cancel_{false};
  std::mutex mutex_;
  std::size_t reserved_ = 0;
  bool stopped_ = false;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

// Asks the model, reads the answer and stores the language's entry; the
// success summary or the failure text. Blocks for the whole exchange.
Result<std::string> translate_guide(TranslationJob job, const ChatOptions& chat, const ConnectionOpener& open);

// The job's thread: translate_guide, one debug-log line, "translate://done"
// and the job-done notice.
void run_translation_thread(AppEvents& app, TranslationJob job, const ChatOptions& chat, const ConnectionOpener& open);

// Checks the language, stores the "__orig" snapshot when nothing is stored,
// and starts the job; null once it runs. The outcome arrives as events.
Result<void> translate_recording(db::DbState& db, AppEvents& app, TranslationJobs& jobs,
                                 const std::string& recording_id, const std::string& lang);

}  // namespace sarvik::ai
