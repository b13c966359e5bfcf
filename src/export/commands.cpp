#include "export/commands.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include "ai/key_pool.h"
#include "core/cores.h"
#include "core/guard.h"
#include "core/image_codec.h"
#include "core/json_read.h"
#include "core/json_text.h"
#include "core/logs.h"
#include "core/paths.h"
#include "core/png.h"
#include "core/utf8.h"
#include "db/recordings.h"
#include "db/settings_store.h"
#include "export/docx.h"
#include "export/html.h"
#include "export/long_image.h"
#include "export/pdf.h"
#include "export/pending_file.h"
#include "export/skill_package.h"
#include "export/step_picture.h"
#include "export/text.h"
#include "redaction/private_files.h"
#include "redaction/screenshot_mask.h"

namespace sarvik::exporting {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kLockWaitLimit = 5s;
constexpr auto kLockRetry = 100ms;
constexpr int kWholeMaskJpegQuality = 75;

enum class Writer { html, pdf, docx, markdown, txt, long_image, skill };

struct FormatRow {
  std::string_view name;
  std::string_view extension;
  Writer writer;
  // Whether the output carries the screenshots, which are then masked.
  bool pictures;
};

constexpr FormatRow kFormats[] = {
    {"html", "html", Writer::html, true},        {"pdf", "pdf", Writer::pdf, true},
    {"docx", "docx", Writer::docx, true},        {"word", "docx", Writer::docx, true},
    {"markdown", "md", Writer::markdown, false}, {"txt", "txt", Writer::txt, false},
    {"long", "png", Writer::long_image, true},   {"skill", "md", Writer::skill, true},
};

const FormatRow* find_format(std::string_view lowered) {
  for (const auto& row : kFormats)
    if (row.name == lowered) return &row;
  return nullptr;
}

void warn(const std::string& line) { debug_log("WARN " + std::string(kExportLogTarget) + ": " + one_line(line)); }

// The folder of this export's masked copies, made fresh by mkdtemp so that
// two exports never write over each other's copies, and removed with all it
// holds when the export is done with it.
class CopyFolder {
 public:
  static Result<CopyFolder> make() {
    const fs::path parent = redaction::redacted_dir();
    if (auto made = paths::ensure_private_dir(parent); !made)
      return error("create redacted dir failed: " + made.error());
    std::string pattern = (parent / "export_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      return error("create redacted dir failed: " + std::error_code(errno, std::generic_category()).message());
    return CopyFolder(fs::path(pattern));
  }
  CopyFolder(CopyFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  CopyFolder& operator=(CopyFolder&&) = delete;
  ~CopyFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit CopyFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// What the masking threads share. Each result slot is written by the one
// thread that took its job, and read only after every thread was joined.
struct MaskingRun {
  const platform::Platform& platform;
  const std::vector<ExportRedactionJob>& jobs;
  const redaction::Detector& detector;
  bool block = false;
  const fs::path& folder;
  const ExportProgressFn& progress;
  std::chrono::milliseconds ocr_limit;
  redaction::KnownFindings* known;
  const redaction::KeptCopies* kept;
  const platform::OcrCancelCheck& cancelled;

  std::vector<ExportRedactionResult> results = std::vector<ExportRedactionResult>(jobs.size());
  // The jobs left to the threads, by their place in `jobs`.
  std::vector<std::size_t> pending{};
  std::size_t threads = 1;  // planned, for the size of the last chunks
  std::atomic<std::size_t> next_job{0};
  std::atomic<std::uint64_t> done{0};
  std::mutex failure_mutex{};
  std::exception_ptr failure{};
};

// The next jobs for one thread: [first, first + count), count 0 when none is
// left. Chunks hold 4 jobs while there is plenty, then shrink to the
// remainder's share per thread, so the threads end together: 40 jobs on 8
// threads cost 5 jobs' time, not the 8 that two rounds of whole chunks take.
std::size_t take_chunk(MaskingRun& run, std::size_t& first) {
  const std::size_t total = run.pending.size();
  std::size_t at = run.next_job.load();
  for (;;) {
    if (at >= total) return 0;
    const std::size_t share = (total - at + run.threads - 1) / run.threads;
    const std::size_t count = std::min(kExportRedactChunk, share);
    if (run.next_job.compare_exchange_weak(at, at + count)) {
      first = at;
      return count;
    }
  }
}

// One masking thread: takes the next chunk of jobs until none is left. The
// progress call comes right after the thread's own count and outside any
// lock, so values may arrive out of order but each comes once.
void export_redact_worker(MaskingRun& run) {
  const std::size_t total = run.jobs.size();
  std::size_t first = 0;
  while (const std::size_t count = take_chunk(run, first))
    for (std::size_t k = first; k < first + count; ++k) {
      if (run.cancelled()) return;
      const std::size_t i = run.pending[k];
      // A folder per job: two steps' pictures may share a file name.
      run.results[i] =
          redact_export_screenshot(run.platform, run.jobs[i], run.detector, run.block, run.folder / std::to_string(i),
                                   run.ocr_limit, run.known, run.kept, run.cancelled);
      const std::uint64_t done = run.done.fetch_add(1) + 1;
      if (run.progress) run.progress(done, total);
    }
}

// The worker with its exception kept for the driver, which raises it again
// once every thread has ended.
void guarded_worker(MaskingRun& run) {
  try {
    export_redact_worker(run);
  } catch (...) {
    std::lock_guard<std::mutex> held(run.failure_mutex);
    if (!run.failure) run.failure = std::current_exception();
  }
}

}  // namespace

std::size_t export_masking_threads(std::size_t screenshots, unsigned max_threads) {
  const std::size_t chunks = (screenshots + kExportRedactChunk - 1) / kExportRedactChunk;
  return std::min<std::size_t>(max_threads ? max_threads : usable_cores(), chunks);
}

namespace {

// At most one thread per core, none idle from the start. A thread the
// system refuses leaves its chunks to the ones running, or to the driver's
// own thread when none started.
void run_masking_threads(MaskingRun& run, unsigned max_threads) {
  const std::size_t wanted = export_masking_threads(run.pending.size(), max_threads);
  if (wanted == 0) return;
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  run.threads = wanted;
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      threads.push_back(spawn_thread("export-mask", [&run] { guarded_worker(run); }));
    } catch (const std::system_error& e) {
      warn(std::string("masking thread not started: ") + e.what());
      break;
    }
  }
  if (threads.empty()) guarded_worker(run);
  for (auto& t : threads) t.join();
  if (run.failure) std::rethrow_exception(run.failure);
}

// The stored mode, read as the redaction settings read it.
bool stored_block_mode(db::Connection& conn) {
  auto stored = db::read_setting(conn, "redaction_config");
  if (!stored || !*stored) return false;
  auto parsed = json::parse_strict(**stored);
  return parsed && settings::redaction_mode_from_json(*parsed) == settings::RedactionMode::block;
}

// A member of a translation entry that is a text, if it is one.
const std::string* text_member(const json::Value& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

Result<void> apply_translation(db::DbState& db, ExportRecords& records, const std::string& id,
                               const std::string& lang) {
  std::optional<std::string> stored;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    SARVIK_ASSIGN_OR_RETURN(stored, db::read_translations(*guard, id));
  }
  if (!stored) return error("该教程没有译文副本（lang=" + json::echoed(lang) + ") ");
  auto parsed = json::parse_strict(*stored);
  if (!parsed) return error("译文 JSON 损坏：" + parsed.error());
  const json::Value& all = *parsed;
  const auto entry = all.is_object() ? all.find(lang) : all.end();
  if (!all.is_object() || entry == all.end()) return error("没有 " + lang + " 语言的译文副本");

  if (const std::string* title = text_member(*entry, "title"); title && !utf8::trim(*title).empty())
    records.recording.title = *title;
  const auto steps = entry->is_object() ? entry->find("steps") : entry->end();
  if (!entry->is_object() || steps == entry->end() || !steps->is_object()) return {};
  for (auto& step : records.steps) {
    const auto found = steps->find(std::to_string(step.order_index));
    if (found == steps->end()) continue;
    if (const std::string* title = text_member(*found, "title"); title && !utf8::trim(*title).empty())
      step.title = *title;
    if (const std::string* description = text_member(*found, "description")) step.description = *description;
  }
  return {};
}

// Every text of the records a writer prints, whatever the format: the
// recording's title (it heads every document and names the default file),
// application and date, and each step's texts, action, parameter name,
// window and key combination. The control anchor is JSON: the skill
// package masks the texts inside it when it reads its own rows.
void mask_texts(ExportRecords& records, const redaction::Detector& detector) {
  ExportRecording& recording = records.recording;
  for (std::string* text : {&recording.title, &recording.app_name, &recording.created_at})
    *text = detector.redact(*text);
  for (auto& step : records.steps) {
    for (std::string* text :
         {&step.action_type, &step.title, &step.description, &step.tip, &step.param_name, &step.hotkey_combo})
      *text = detector.redact(*text);
    if (step.window_title) *step.window_title = detector.redact(*step.window_title);
  }
}

// The texts masked, then, for a format that carries them, each existing
// screenshot on the masking threads. The copies live in `folder` until it
// goes. Notes in `done` the steps whose picture was masked whole or left out.
Result<void> mask_records(db::DbState& db, ExportRecords& records, bool block, bool pictures,
                          const ExportProgressFn& progress, const ExportServices& services,
                          std::optional<CopyFolder>& folder, ExportDone& done) {
  settings::RedactionConfig config;
  std::optional<redaction::KnownFindings> known;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, lock_db_for_export(db, services.lock_wait));
    config = settings::load_redaction_config(*guard);
    known.emplace(records.recording.id, redaction::findings_settings_key(services.platform, config));
    redaction::load_known_findings(*guard, *known);
  }
  const redaction::Detector detector(config);
  std::vector<ExportRedactionJob> jobs;
  if (pictures) {
    // Taken from the texts before they are masked.
    jobs = collect_export_redaction_jobs(records.steps);
    std::vector<redaction::StepTexts> texts;
    texts.reserve(records.steps.size());
    for (const auto& step : records.steps)
      texts.push_back({step.title, step.description, step.tip,
                       step.window_title ? std::string_view(*step.window_title) : std::string_view()});
    const auto revealed = redaction::RevealedTexts::of_steps(detector, texts);
    for (auto& job : jobs) job.revealed = revealed[job.step_index];
  }
  mask_texts(records, detector);
  if (!pictures) return {};

  // A picture the masking does not look at is not embedded either: the
  // writers get only masked copies and originals found clean.
  std::vector<bool> vetted(records.steps.size(), false);
  for (const auto& job : jobs) vetted[job.step_index] = true;
  for (std::size_t i = 0; i < records.steps.size(); ++i)
    if (!vetted[i]) records.steps[i].screenshot_path.clear();
  if (jobs.empty()) return {};
  SARVIK_ASSIGN_OR_RETURN(CopyFolder made, CopyFolder::make());
  folder.emplace(std::move(made));
  const platform::OcrCancelCheck cancelled = [cancel = services.cancel] { return cancel && cancel->load(); };
  const redaction::KeptCopies kept(db.screenshots(), known->settings_key(), block, services.kept_copy_settle);
  MaskingRun run{services.platform,  jobs,    detector, block,    folder->path(), progress,
                 services.ocr_limit, &*known, &kept,    cancelled};
  // What earlier exports kept is taken on this thread: an export whose
  // pictures are all kept starts no masking thread.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto taken =
        redaction::take_kept_copy(kept, jobs[i].screenshot_path, folder->path() / std::to_string(i), jobs[i].revealed);
    if (!taken) {
      run.pending.push_back(i);
      continue;
    }
    using Kind = ExportRedactionResult::Kind;
    run.results[i] = taken->clean ? ExportRedactionResult{Kind::unchanged, {}}
                                  : ExportRedactionResult{Kind::masked, utf8::repair(taken->copy.string())};
    const std::uint64_t done = run.done.fetch_add(1) + 1;
    if (progress) progress(done, jobs.size());
  }
  run_masking_threads(run, services.max_threads);
  // Some pictures were never looked at: nothing is written.
  if (cancelled()) return error(kExportEndedText);
  // Kept for the next export or scan; a database too busy to take them only
  // costs that one its recognitions.
  if (auto guard = lock_db_for_export(db, services.lock_wait)) (void)redaction::store_known_findings(**guard, *known);

  for (const ExportRedactionResult& result : run.results)
    if (result.kind == ExportRedactionResult::Kind::unwritten)
      return error(std::string(kMaskedPictureUnwrittenText) + result.path);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const ExportRedactionResult& result = run.results[i];
    db::StepRow& step = records.steps[jobs[i].step_index];
    switch (result.kind) {
      case ExportRedactionResult::Kind::unchanged: break;
      case ExportRedactionResult::Kind::masked: step.screenshot_path = result.path; break;
      case ExportRedactionResult::Kind::masked_whole:
        step.screenshot_path = result.path;
        done.masked_whole_steps.push_back(step.step_number);
        break;
      case ExportRedactionResult::Kind::dropped:
      case ExportRedactionResult::Kind::unwritten:
        step.screenshot_path.clear();
        done.left_out_steps.push_back(step.step_number);
        break;
    }
  }
  return {};
}

// The program's own folders: the data folder holds the database, its
// backups and the working files (an export written there could replace the
// database itself, after which the program no longer starts), the config
// folder the free-channel keys, the state folder the logs.
Result<void> refuse_own_files(const std::string& output_path) {
  const struct {
    fs::path folder;
    const char* name;
  } own[] = {{paths::app_data_dir(), "data"},
             {ai::free_channel_keys_file().parent_path(), "config"},
             {paths::log_dir(), "state"}};
  for (const auto& [folder, name] : own)
    if (paths::lies_inside(output_path, folder))
      return error("Cannot export to " + json::echoed(utf8::repair(output_path), json::kQuotedPathChars) +
                   ": it lies inside the program's " + name + " folder " + utf8::repair(folder.string()) +
                   ". Choose another folder.");
  return {};
}

Result<fs::path> resolve_output_path(const std::optional<std::string>& output_path, const std::string& title,
                                     std::string_view extension, SystemTime now) {
  const auto make_folder = [](const fs::path& folder) -> Result<void> {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return error("Failed to create output directory: " + ec.message());
    return {};
  };
  if (output_path) {
    // The path comes from the page's save dialog, which checks that a typed
    // folder exists. A relative path would land, with the folders made for
    // it, wherever the process was started, so it is refused.
    fs::path path(*output_path);
    if (!path.is_absolute())
      return error("Output path is not absolute: " + json::echoed(utf8::repair(*output_path), json::kQuotedPathChars));
    SARVIK_TRY(make_folder(path.parent_path()));
    return path;
  }
  const fs::path folder("output");
  SARVIK_TRY(make_folder(folder));
  return folder / default_export_file_name(title, extension, now);
}

Result<std::string> write_output(const FormatRow& row, db::DbState& db, const ExportRecords& records,
                                 const fs::path& path, const CropSet& crop, bool masking,
                                 const ExportServices& services) {
  const ExportWriters& writers = services.writers;
  const auto& recording = records.recording;
  const auto& steps = records.steps;
  const auto written = [&](Result<void> result, std::string_view failed) -> Result<std::string> {
    if (!result) return error(std::string(failed) + result.error());
    return utf8::repair(path.string());
  };
  switch (row.writer) {
    case Writer::html: return written(writers.html(recording, steps, path, crop), "Failed to write HTML: ");
    case Writer::pdf: return written(writers.pdf(recording, steps, path, crop), "");
    case Writer::docx: return written(writers.docx(recording, steps, path, crop), "");
    case Writer::long_image: return written(writers.long_image(recording, steps, path, crop), "");
    case Writer::markdown:
      return written(replace_output_file(path, writers.markdown(recording, steps)), "Failed to write Markdown: ");
    case Writer::txt: return written(replace_output_file(path, writers.txt(recording, steps)), "Failed to write TXT: ");
    case Writer::skill: {
      SkillStepMap rows;
      {
        // A package without its step records would look complete and not
        // be: a busy database fails the export instead.
        SARVIK_ASSIGN_OR_RETURN(auto guard, lock_db_for_export(db, services.lock_wait));
        rows = load_skill_step_rows(*guard, recording.id, masking);
      }
      return writers.skill(path, recording, steps, crop, std::move(rows));
    }
  }
  return error("Unsupported format");
}

}  // namespace

void to_json(json::OrderedValue& out, const ExportProgress& progress) {
  out = json::OrderedValue::object();
  out["done"] = progress.done;
  out["total"] = progress.total;
}

ExportProgressFn emit_export_progress(AppEvents& app) {
  return [&app](std::uint64_t done, std::uint64_t total) {
    run_guarded([&] { app.emit(kExportProgressEvent, json::OrderedValue(ExportProgress{done, total})); });
  };
}

Result<db::DbState::Guard> lock_db_for_export(db::DbState& db, const LockWait& wait) {
  const auto deadline = wait.now() + kLockWaitLimit;
  for (;;) {
    SARVIK_ASSIGN_OR_RETURN(std::optional<db::DbState::Guard> taken, db.try_lock());
    if (taken) return std::move(*taken);
    if (wait.now() >= deadline) return error(kDatabaseBusyText);
    wait.sleep(kLockRetry);
  }
}

ExportWriters ExportWriters::standard() {
  ExportWriters w;
  w.html = [](const ExportRecording& r, const std::vector<db::StepRow>& s, const fs::path& p, const CropSet& c) {
    return write_export_html(p, r, s, c);
  };
  w.pdf = [](const ExportRecording& r, const std::vector<db::StepRow>& s, const fs::path& p, const CropSet& c) {
    return export_pdf(r, s, p, c);
  };
  w.docx = [](const ExportRecording& r, const std::vector<db::StepRow>& s, const fs::path& p, const CropSet& c) {
    return export_docx(r, s, p, c);
  };
  w.long_image = [](const ExportRecording& r, const std::vector<db::StepRow>& s, const fs::path& p, const CropSet& c) {
    return export_long_image(r, s, p, c);
  };
  w.markdown = [](const ExportRecording& r, const std::vector<db::StepRow>& s) { return export_markdown(r, s); };
  w.txt = [](const ExportRecording& r, const std::vector<db::StepRow>& s) { return export_txt(r, s); };
  w.skill = write_skill_package;
  return w;
}

std::vector<ExportRedactionJob> collect_export_redaction_jobs(const std::vector<db::StepRow>& steps) {
  std::vector<ExportRedactionJob> jobs;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string& path = steps[i].screenshot_path;
    // Only what the writers would read themselves: a copy inside the data
    // folder must not carry out a picture from anywhere else a row names.
    if (!export_picture_readable(path)) continue;
    jobs.push_back({i, path});
  }
  return jobs;
}

ExportRedactionResult redact_export_screenshot(const platform::Platform& platform, const ExportRedactionJob& job,
                                               const redaction::Detector& detector, bool block, const fs::path& dir,
                                               std::chrono::milliseconds ocr_limit, redaction::KnownFindings* known,
                                               const redaction::KeptCopies* kept,
                                               const platform::OcrCancelCheck& cancelled) {
  using Kind = ExportRedactionResult::Kind;
  auto copy = redaction::redact_screenshot_copy(platform, job.screenshot_path, detector, block, dir, ocr_limit, known,
                                                cancelled, kept, job.revealed);
  if (copy) {
    if (!*copy) return {Kind::unchanged, {}};
    return {Kind::masked, utf8::repair((*copy)->string())};
  }
  if (cancelled && cancelled()) return {Kind::dropped, {}};
  warn("export redact skip " + job.screenshot_path + ": " + copy.error());

  // What could not be read may hold anything: the whole picture is filled,
  // in blur mode too, since a blur that leaves small type unreadable leaves
  // large type legible, and the picture's type sizes are what went unread.
  // A picture that cannot even be decoded is left out.
  auto picture = redaction::read_picture(job.screenshot_path);
  if (!picture) return {Kind::dropped, {}};
  platform::Image& image = *picture;
  constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  const sarvik::PixelRect whole{0, 0, std::int32_t(std::min(image.width, kMaxSide)),
                                std::int32_t(std::min(image.height, kMaxSide))};
  redaction::fill_region_solid(image, whole);

  std::string ext = fs::path(job.screenshot_path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  const bool jpeg = ext == ".jpg" || ext == ".jpeg";
  auto encoded = jpeg ? codec::encode_jpeg(image.width, image.height, image.rgba.data(), kWholeMaskJpegQuality)
                      : png::encode_rgba(image.width, image.height, image.rgba.data());
  if (!encoded) return {Kind::dropped, {}};
  // The picture was read and masked: what fails from here on is the disk.
  if (auto made = paths::ensure_private_dir(dir); !made) return {Kind::unwritten, made.error()};
  auto written = redaction::files::write_new_file(dir, jpeg ? "masked.jpg" : "masked.png", *encoded);
  if (!written) return {Kind::unwritten, written.error()};
  return {Kind::masked_whole, utf8::repair(written->string())};
}

std::string sanitize_export_file_name(std::string_view title) {
  std::string out(title);
  for (char& c : out) switch (c) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|': c = '_'; break;
      default: break;
    }
  return out;
}

std::string default_export_file_name(std::string_view title, std::string_view extension, SystemTime now) {
  std::string name = sanitize_export_file_name(title);
  // Names Windows keeps for devices, whatever follows the first point.
  const std::string stem = utf8::to_lower(std::string_view(name).substr(0, name.find('.')));
  bool reserved = stem == "con" || stem == "prn" || stem == "aux" || stem == "nul";
  if (stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' && stem[3] <= '9')
    reserved = true;
  if (reserved) name += "_";
  return name + "_" + format_utc("%Y%m%d_%H%M%S", now) + "." + std::string(extension);
}

Result<ExportDone> export_recording(db::DbState& db, const std::string& id, const std::string& format,
                                    const std::optional<std::string>& output_path,
                                    const std::optional<std::vector<std::string>>& crop_step_ids,
                                    const ExportProgressFn& progress, const std::optional<std::string>& lang,
                                    const ExportServices& services) {
  // Before anything is read, masked or created.
  if (output_path) SARVIK_TRY(refuse_own_files(*output_path));
  SARVIK_ASSIGN_OR_RETURN(ExportRecords records, load_export_records(db, id));
  if (lang) SARVIK_TRY(apply_translation(db, records, id, *lang));

  CropSet crop;
  if (crop_step_ids) crop.insert(crop_step_ids->begin(), crop_step_ids->end());

  bool masking = false, block = false;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    masking = settings::read_redact_before_export(*guard);
    block = stored_block_mode(*guard);
  }

  const std::string lowered = utf8::to_lower(format);
  const FormatRow* row = find_format(lowered);
  ExportDone done;
  // Declared before the writer runs and gone once it returned.
  std::optional<CopyFolder> copies;
  // Nothing is written for an unknown format, so nothing is masked for it.
  if (masking && row) SARVIK_TRY(mask_records(db, records, block, row->pictures, progress, services, copies, done));

  SARVIK_ASSIGN_OR_RETURN(const fs::path path, resolve_output_path(output_path, records.recording.title,
                                                                   row ? row->extension : "txt", services.clock()));
  if (!row)
    return error("Unsupported format: " + json::echoed(lowered) + ". Use html, markdown, txt, docx, pdf, or long.");
  SARVIK_ASSIGN_OR_RETURN(done.path, write_output(*row, db, records, path, crop, masking, services));
  // Deleted meanwhile, the recording or its steps took their pictures along:
  // the file would pass for whole without them.
  SARVIK_ASSIGN_OR_RETURN(const std::optional<std::string> deleted, deleted_since_loaded(db, records));
  if (deleted) {
    std::error_code ec;
    fs::remove(path, ec);
    return error(*deleted);
  }
  return done;
}

namespace {

// `prefix` and the six letters or digits mkdtemp puts in place of XXXXXX.
bool made_by_mkdtemp(const std::string& name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + std::ptrdiff_t(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void remove_folders_named(const fs::path& parent, std::string_view prefix) {
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec))
    if (made_by_mkdtemp(it->path().filename().string(), prefix) &&
        it->symlink_status(ec).type() == fs::file_type::directory)
      found.push_back(it->path());
  for (const auto& folder : found) fs::remove_all(folder, ec);
}

}  // namespace

void remove_export_leftovers(const fs::path& temp_dir) {
  remove_folders_named(temp_dir, "sarvik_pdf_");
  remove_folders_named(temp_dir / "sarvik_redacted", "export_");
}

namespace {

// "第 2、5 步"
std::string step_list(const std::vector<std::int64_t>& steps) {
  std::string out = "第 ";
  for (std::size_t i = 0; i < steps.size(); ++i) out += (i ? "、" : "") + std::to_string(steps[i]);
  return out + " 步";
}

}  // namespace

void to_json(json::OrderedValue& out, const ExportDone& done) {
  out = json::OrderedValue::object();
  out["path"] = done.path;
  out["maskedWholeSteps"] = done.masked_whole_steps;
  out["leftOutSteps"] = done.left_out_steps;
}

std::string export_success_summary(const ExportDone& done) {
  std::vector<std::string> notes;
  if (!done.masked_whole_steps.empty())
    notes.push_back(std::to_string(done.masked_whole_steps.size()) + " 张截图未能识别，已整张遮盖：" +
                    step_list(done.masked_whole_steps));
  if (!done.left_out_steps.empty())
    notes.push_back(std::to_string(done.left_out_steps.size()) + " 张截图无法读取，已略去：" +
                    step_list(done.left_out_steps));
  std::string summary = "已导出为 " + done.path;
  for (std::size_t i = 0; i < notes.size(); ++i) summary += (i ? "；" : "（") + notes[i];
  if (!notes.empty()) summary += "）";
  return summary;
}

Result<ExportDone> invoke_export_recording(AppEvents& app, db::DbState& db, const std::string& id,
                                           const std::string& format, const std::optional<std::string>& output_path,
                                           const std::optional<std::vector<std::string>>& crop_step_ids,
                                           const std::optional<std::string>& lang, const ExportServices& services) {
  // The stored title, never the translated or masked one: the notice stays
  // on this machine.
  std::string title;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    auto stmt = guard->prepare_cached("SELECT title FROM recordings WHERE id = ?1");
    if (stmt && stmt->bind(1, id))
      if (auto row = stmt->step(); row && *row)
        if (auto stored = stmt->optional_text(0)) title = stored->value_or("");
  }

  const ExportProgressFn progress = emit_export_progress(app);
  std::optional<Result<ExportDone>> outcome;
  if (!run_guarded([&] {
        outcome.emplace(export_recording(db, id, format, output_path, crop_step_ids, progress, lang, services));
      }))
    return error(kExportPanickedText);

  if (!*outcome) {
    notify_job_done(app, id, title, JobOp::export_, false, outcome->error());
    return std::move(*outcome).take_error();
  }
  ExportDone done = std::move(*outcome).value();
  notify_job_done(app, id, title, JobOp::export_, true, export_success_summary(done));
  return done;
}

}  // namespace sarvik::exporting
