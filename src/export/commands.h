#pragma once
// The export command: one stored recording into one file of the chosen
// format, with its stored translation applied and its texts (and, for the
// formats that carry them, its screenshots) masked on the way when redaction
// is on. Nothing of it is written back: the
// database is only read, and masked screenshots are copies in a folder of
// the export's own that goes when the writer returns.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/app_events.h"
#include "core/http_client.h"
#include "core/json_write.h"
#include "core/result.h"
#include "core/time.h"
#include "db/database.h"
#include "export/export_records.h"
#include "export/skill_steps.h"
#include "platform/platform.h"
#include "recorder/text/text_recognition.h"
#include "redaction/detection.h"
#include "redaction/kept_copies.h"
#include "redaction/known_findings.h"
#include "redaction/revealed_texts.h"

namespace sarvik::exporting {

inline constexpr const char* kExportProgressEvent = "export://progress";
inline constexpr const char* kExportPanickedText = "export_recording panicked";
inline constexpr const char* kDatabaseBusyText = "Database is busy, export aborted. Please try again.";
// The prefix of the export's warnings in the debug log.
inline constexpr const char* kExportLogTarget = "sarvik::export::commands";
// The most screenshots a masking thread takes from the shared list at a
// time; the last chunks are smaller, so the threads end together.
inline constexpr std::size_t kExportRedactChunk = 4;

struct ExportProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// {done, total}
void to_json(json::OrderedValue& out, const ExportProgress& progress);

// The masking threads an export of `screenshots` runs: one per chunk, at
// most `max_threads`, or with 0 one per core the process may use.
std::size_t export_masking_threads(std::size_t screenshots, unsigned max_threads);

// Called from the masking threads, (done, total), each done value once.
using ExportProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

// Sends "export://progress" through `app` and ignores a failed emission.
ExportProgressFn emit_export_progress(AppEvents& app);

// How lock_db_for_export waits; tests pass a clock and a sleeper of their own.
struct LockWait {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
  };
};

// Tries the shared lock without waiting, every 100 ms for 5 s; the busy text
// after the last try. A poisoned lock can never come free, so it answers the
// poisoned-lock text at once.
Result<db::DbState::Guard> lock_db_for_export(db::DbState& db, const LockWait& wait = {});

// The writers by format, replaceable so a test can make one fail or throw.
struct ExportWriters {
  using FileWriter = std::function<Result<void>(const ExportRecording&, const std::vector<db::StepRow>&,
                                                const std::filesystem::path&, const CropSet&)>;
  using TextWriter = std::function<std::string(const ExportRecording&, const std::vector<db::StepRow>&)>;
  using SkillWriter = std::function<Result<std::string>(const std::filesystem::path&, const ExportRecording&,
                                                        const std::vector<db::StepRow>&, const CropSet&, SkillStepMap)>;

  FileWriter html;  // streamed to the path
  FileWriter pdf;
  FileWriter docx;
  FileWriter long_image;
  TextWriter markdown;
  TextWriter txt;
  SkillWriter skill;

  // The program's own writers.
  static ExportWriters standard();
};

struct ExportServices {
  // Its OCR recognises the screenshots to mask.
  platform::Platform platform = platform::null_platform();
  // Of each screenshot's recognition.
  std::chrono::milliseconds ocr_limit = recorder::kOcrTimeout;
  // The most masking threads at once; 0: one per core.
  unsigned max_threads = 0;
  // How long a picture is unchanged before its masked copy is kept.
  std::chrono::milliseconds kept_copy_settle = redaction::kKeptCopySettle;
  // The stamp of a default file name.
  std::function<SystemTime()> clock = [] { return std::chrono::system_clock::now(); };
  LockWait lock_wait;
  ExportWriters writers = ExportWriters::standard();
  // Raised when the program ends: the masking stops, its recognitions
  // included, and the export answers kExportEndedText (export/pdf.h).
  const http::CancelFlag* cancel = &http::cancel_requested;
};

// One screenshot to mask: the step's position and its main screenshot.
struct ExportRedactionJob {
  std::size_t step_index = 0;
  std::string screenshot_path;
  // What the step's texts, and those of the step before it, reveal: masked
  // where the picture shows its beginning.
  redaction::RevealedTexts revealed{};
  bool operator==(const ExportRedactionJob&) const = default;
};

// A job for every step whose main screenshot names a stored picture (a
// regular file inside the application-data folder, within the stored-picture
// size), in step order; before and after pictures are not part of an export.
// With masking on, a step without a job is exported without its picture.
std::vector<ExportRedactionJob> collect_export_redaction_jobs(const std::vector<db::StepRow>& steps);

// What masking made of one screenshot.
struct ExportRedactionResult {
  enum class Kind {
    unchanged,     // nothing sensitive found
    masked,        // `path` is the masked copy
    masked_whole,  // recognition failed: `path` is the whole picture filled
    dropped,       // nothing could be masked: the step shows no screenshot
    unwritten,     // no masked picture could be written: `path` holds why
  };
  Kind kind = Kind::unchanged;
  std::string path;
};

// The export's failure when a masked picture could not be written (the
// disk filled up, most often): a guide without that picture is not
// exported. The write's own text follows.
inline constexpr std::string_view kMaskedPictureUnwrittenText = "Failed to write a masked picture: ";

// Masks the job's screenshot into a copy under `dir` (created when needed).
// A screenshot the masking fails on is logged and comes out filled whole in
// either mode (no blur hides text of every size), or dropped when even that
// cannot be read: none leaves readable. One whose filled picture cannot be
// written either is unwritten, with the write's text. One whose recognition
// `cancelled` stopped is dropped at once. `known` gives the findings of a picture recognised before
// and learns new ones; `kept` gives the masked copies of an earlier export
// and keeps the new ones.
ExportRedactionResult redact_export_screenshot(const platform::Platform& platform, const ExportRedactionJob& job,
                                               const redaction::Detector& detector, bool block,
                                               const std::filesystem::path& dir, std::chrono::milliseconds ocr_limit,
                                               redaction::KnownFindings* known = nullptr,
                                               const redaction::KeptCopies* kept = nullptr,
                                               const platform::OcrCancelCheck& cancelled = {});

// "<>:\"/\\|?*" each become "_"; nothing else changes.
std::string sanitize_export_file_name(std::string_view title);

// "{name}_{%Y%m%d_%H%M%S in UTC}.{ext}", a reserved device name getting "_".
std::string default_export_file_name(std::string_view title, std::string_view extension, SystemTime now);

// Removes what exports killed halfway left in the program's temporary folder
// `temp_dir`: the PDF work folders (sarvik_pdf_XXXXXX) and the masked-copy
// folders (sarvik_redacted/export_XXXXXX), matched by the names their mkdtemp
// patterns give and only as real folders. For the start, before any export
// runs.
void remove_export_leftovers(const std::filesystem::path& temp_dir);

// The reply: where the file went, and the steps (by their number in the
// export) whose picture could not be recognised and so left masked whole, or
// could not be read at all and so left out.
struct ExportDone {
  std::string path;
  std::vector<std::int64_t> masked_whole_steps;
  std::vector<std::int64_t> left_out_steps;
  bool operator==(const ExportDone&) const = default;
};

// {path, maskedWholeSteps, leftOutSteps}
void to_json(json::OrderedValue& out, const ExportDone& done);

// The driver: load, translate, mask, place and write. An output path inside
// the program's data, config or state folder is refused first. Exceptions out of it,
// its masking threads or a writer are the caller's to catch.
Result<ExportDone> export_recording(db::DbState& db, const std::string& id, const std::string& format,
                                    const std::optional<std::string>& output_path,
                                    const std::optional<std::vector<std::string>>& crop_step_ids,
                                    const ExportProgressFn& progress, const std::optional<std::string>& lang,
                                    const ExportServices& services);

// "已导出为 {}", then the pictures masked whole and those left out, each
// with their step numbers, when there were any.
std::string export_success_summary(const ExportDone& done);

// The command: the stored title under the lock, the driver, the job-done
// notice. A panic anywhere in the driver answers "export_recording panicked"
// and sends no notice.
Result<ExportDone> invoke_export_recording(AppEvents& app, db::DbState& db, const std::string& id,
                                           const std::string& format, const std::optional<std::string>& output_path,
                                           const std::optional<std::vector<std::string>>& crop_step_ids,
                                           const std::optional<std::string>& lang, const ExportServices& services);

}  // namespace sarvik::exporting
