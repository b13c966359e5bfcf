#include "redaction/commands.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "ai/translate.h"
#include "core/cores.h"
#include "core/guard.h"
#include "core/http_client.h"
#include "core/logs.h"
#include "core/runtime.h"
#include "db/recordings.h"
#include "editor/history.h"
#include "redaction/detection.h"
#include "redaction/screenshot_mask.h"

namespace sarvik::redaction {

namespace fs = std::filesystem;
using db::Connection;
using db::Statement;
using settings::RedactionConfig;

namespace {

bool nothing_to_detect(const RedactionConfig& config) {
  return config.enabled.empty() && config.custom_patterns.empty();
}

// The master switch and a configuration that can find something; the
// configuration when both hold.
Result<RedactionConfig> checked_config(Connection& conn) {
  if (!settings::read_redact_before_export(conn)) return error(kRedactionOffText);
  RedactionConfig config = settings::load_redaction_config(conn);
  if (nothing_to_detect(config)) return error(kNoCategoryText);
  return config;
}

struct TextStep {
  std::string id;
  std::int64_t order_index = 0;
  std::string title, description, tip;
};

Result<std::vector<TextStep>> read_text_steps(Connection& conn, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(
      Statement rows, conn.prepare("SELECT id, order_index, title, description, tip FROM steps WHERE recording_id = ?1 "
                                   "ORDER BY order_index"));
  SARVIK_TRY(rows.bind(1, recording_id));
  std::vector<TextStep> steps;
  for (;;) {
    SARVIK_ASSIGN_OR_RETURN(const bool more, rows.step());
    if (!more) return steps;
    TextStep step;
    SARVIK_ASSIGN_OR_RETURN(step.id, rows.text(0));
    SARVIK_ASSIGN_OR_RETURN(step.order_index, rows.i64(1));
    SARVIK_ASSIGN_OR_RETURN(step.title, rows.text(2));
    SARVIK_ASSIGN_OR_RETURN(step.description, rows.text(3));
    SARVIK_ASSIGN_OR_RETURN(step.tip, rows.text(4));
    steps.push_back(std::move(step));
  }
}

// Removes the entries of `keys` from the `steps` object of every language
// (and of the texts kept from before translating). Gives the number removed.
std::uint64_t drop_translated_steps(json::Value& translations, const std::vector<std::string>& keys) {
  std::uint64_t dropped = 0;
  if (!translations.is_object()) return 0;
  for (auto& [language, entry] : translations.items()) {
    (void)language;
    if (!entry.is_object()) continue;
    auto steps = entry.find("steps");
    if (steps == entry.end() || !steps->is_object()) continue;
    for (const auto& key : keys) dropped += steps->erase(key);
  }
  return dropped;
}

Result<void> run_update(Connection& conn, const std::string& sql, const std::string& id) {
  SARVIK_ASSIGN_OR_RETURN(Statement stmt, conn.prepare_cached(sql));
  SARVIK_TRY(stmt.bind(1, id));
  return stmt.run();
}

}  // namespace

void to_json(json::OrderedValue& out, const TextRedactionResult& result) {
  out = json::OrderedValue::object();
  out["changed"] = result.changed;
  out["droppedTranslations"] = result.dropped_translations;
  out["changedIndices"] = result.changed_indices;
}

Result<TextRedactionResult> redact_recording_text(db::DbState& db, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  SARVIK_ASSIGN_OR_RETURN(const RedactionConfig config, checked_config(conn));
  SARVIK_TRY(db::recording_exists(conn, recording_id));
  const Detector detector(config);

  SARVIK_ASSIGN_OR_RETURN(db::Savepoint savepoint, db::Savepoint::begin(conn));
  // A snapshot that fails does not hold the masking up; the run then has no
  // undo entry of its own.
  (void)editor::push_undo_snapshot(conn, recording_id);
  SARVIK_ASSIGN_OR_RETURN(const std::vector<TextStep> steps, read_text_steps(conn, recording_id));

  TextRedactionResult result;
  std::vector<std::string> keys;
  for (const auto& step : steps) {
    std::string title = detector.redact(step.title);
    std::string description = detector.redact(step.description);
    std::string tip = detector.redact(step.tip);
    if (title == step.title && description == step.description && tip == step.tip) continue;
    SARVIK_ASSIGN_OR_RETURN(
        Statement update, conn.prepare_cached("UPDATE steps SET title = ?1, description = ?2, tip = ?3 WHERE id = ?4"));
    SARVIK_TRY(update.bind_all(title, description, tip, step.id));
    SARVIK_TRY(update.run());
    result.changed_indices.push_back(step.order_index);
    keys.push_back(std::to_string(step.order_index));
    ++result.changed;
  }

  // Translations that cannot be read or parsed are left alone: voiding
  // entries is no reason to lose the rest.
  if (!keys.empty())
    if (ai::LoadedTranslations translations = ai::load_translations(conn, recording_id); translations.ok()) {
      result.dropped_translations = drop_translated_steps(translations.value, keys);
      if (result.dropped_translations > 0)
        SARVIK_TRY(db::write_translations(conn, recording_id, ai::write_translations_text(translations.value)));
    }

  // The list's mark is a convenience; the masked texts stand without it.
  (void)run_update(conn, "UPDATE recordings SET text_redacted = 1 WHERE id = ?1", recording_id);
  SARVIK_TRY(savepoint.release());
  return result;
}

Result<std::string> redact_step_screenshot(db::DbState& db, const std::string& step_id,
                                           const std::optional<std::string>& field, std::int32_t x, std::int32_t y,
                                           std::int32_t w, std::int32_t h) {
  SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
  Connection& conn = *guard;
  // The column comes from two fixed names, never from the caller's text.
  const std::string column = field == "before" ? "before_screenshot_path" : "screenshot_path";
  std::string path;
  {
    auto stmt = conn.prepare("SELECT " + column + " FROM steps WHERE id = ?1");
    if (!stmt) return error("step not found: " + stmt.error());
    if (auto bound = stmt->bind(1, step_id); !bound) return error("step not found: " + bound.error());
    auto row = stmt->step();
    if (!row) return error("step not found: " + row.error());
    if (!*row) return error(std::string("step not found: ") + db::kNoRowsText);
    auto stored = stmt->optional_text(0);
    if (!stored) return error("step not found: " + stored.error());
    path = stored->value_or("");
  }
  if (path.empty()) return error("step has no screenshot");

  SARVIK_ASSIGN_OR_RETURN(Image image, read_picture(path));
  constexpr std::uint32_t kMaxSide = std::numeric_limits<std::int32_t>::max();
  const PixelRect whole{0, 0, std::int32_t(std::min(image.width, kMaxSide)),
                        std::int32_t(std::min(image.height, kMaxSide))};
  // blur_region clips in 64 bits, so a box reaching past the 32-bit limit
  // ends at the picture's edge instead of wrapping around.
  if (!blur_region(image, w < 1 || h < 1 ? whole : PixelRect{x, y, w, h}, [] { return http::cancel_requested.load(); }))
    return error(kMaskingEndedText);
  SARVIK_TRY(save_masked_in_place(db.screenshots(), path, image, "save blurred image failed: "));
  return path;
}

std::vector<StepImage> list_step_images(const StepImageRow& row) {
  std::vector<StepImage> images;
  if (!row.screenshot_path.empty()) images.push_back({"screenshot", row.screenshot_path});
  if (!row.before_screenshot_path.empty()) images.push_back({"before", row.before_screenshot_path});
  if (!row.after_screenshot_path.empty()) images.push_back({"after", row.after_screenshot_path});
  return images;
}

void to_json(json::OrderedValue& out, const ScanProgressPayload& payload) {
  out = json::OrderedValue::object();
  out["done"] = payload.done;
  out["total"] = payload.total;
  out["currentStepId"] = payload.current_step_id;
}

void to_json(json::OrderedValue& out, const ScanResult& result) {
  out = json::OrderedValue::object();
  out["total"] = result.total;
  out["processed"] = result.processed;
  out["redactedCount"] = result.redacted_count;
  out["failedCount"] = result.failed_count;
  out["cancelled"] = result.cancelled;
  out["redactedSteps"] = result.redacted_steps;
}

std::string scan_summary(const ScanResult& result) {
  if (result.cancelled) return kScanCancelledSummary;
  return "扫描脱敏完成：处理 " + std::to_string(result.processed) + " 张，脱敏 " +
         std::to_string(result.redacted_count) + " 张，失败 " + std::to_string(result.failed_count) + " 张";
}

namespace {

// One picture of the scan and what became of it.
struct ScanItem {
  const StepImageRow* row = nullptr;
  StepImage image;
  // What the step's texts and those of the step before it reveal.
  const RevealedTexts* revealed = nullptr;
  enum class Outcome { untouched, skipped, clean, masked, failed, stopped } outcome = Outcome::untouched;
};

// What the scan's threads share. A thread takes the next picture and sends
// its progress event under `mutex`, so the events come in picture order; the
// pictures are then masked at once, each by the thread that took it.
struct ScanRun {
  AppEvents& app;
  const platform::Platform& platform;
  const db::ScreenshotStore& store;
  const Detector& detector;
  bool block;
  const std::atomic<bool>& cancel;
  std::chrono::milliseconds ocr_limit;
  std::uint64_t total;
  KnownFindings* known;
  std::vector<ScanItem> items;

  std::mutex mutex{};
  std::size_t next = 0;
  std::uint64_t taken = 0;
  bool cancel_seen = false;
  std::exception_ptr failure{};

  // Cancelled by the user, or by the program's end, which must not wait for
  // the rest of the pictures.
  bool cancelled() const { return cancel.load() || http::cancel_requested.load(); }
};

// The next picture whose file exists, its progress sent; none once every
// picture is taken, after a cancel or after another thread failed.
ScanItem* take_next(ScanRun& run) {
  std::lock_guard<std::mutex> held(run.mutex);
  while (run.next < run.items.size()) {
    if (run.failure) return nullptr;
    if (run.cancelled()) {
      run.cancel_seen = true;
      return nullptr;
    }
    ScanItem& item = run.items[run.next++];
    std::error_code ec;
    if (!fs::exists(item.image.path, ec) || ec) {
      item.outcome = ScanItem::Outcome::skipped;
      continue;
    }
    ++run.taken;
    run.app.emit(kScanProgressEvent, json::OrderedValue(ScanProgressPayload{run.taken, run.total, item.row->id}));
    return &item;
  }
  return nullptr;
}

void scan_pictures(ScanRun& run) {
  const platform::OcrCancelCheck cancelled = [&run] { return run.cancelled(); };
  while (ScanItem* item = take_next(run)) {
    auto masked = redact_step_screenshot_file(run.platform, run.store, item->image.path, run.detector, run.block,
                                              run.ocr_limit, cancelled, run.known, *item->revealed);
    if (!masked && masked.error() == platform::kOcrCancelledText && run.cancelled()) {
      // Stopped half-way by the cancel: the file is as it was.
      item->outcome = ScanItem::Outcome::stopped;
    } else if (!masked) {
      item->outcome = ScanItem::Outcome::failed;
      debug_log("WARN " + std::string(kScanLogTarget) + ": scan redact skipped " + std::string(item->image.kind) +
                ": " + one_line(masked.error()));
    } else {
      item->outcome = *masked > 0 ? ScanItem::Outcome::masked : ScanItem::Outcome::clean;
    }
  }
}

// The thread's exception is kept for the worker, which raises it again once
// every thread has ended; the others take up no new picture meanwhile.
void guarded_scan(ScanRun& run) {
  try {
    scan_pictures(run);
  } catch (...) {
    std::lock_guard<std::mutex> held(run.mutex);
    if (!run.failure) run.failure = std::current_exception();
  }
}

}  // namespace

std::size_t scan_threads(std::size_t pictures, unsigned max_threads) {
  return std::min<std::size_t>(max_threads ? max_threads : usable_cores(), pictures);
}

ScanResult scan_redact_worker(AppEvents& app, const platform::Platform& platform, const db::ScreenshotStore& store,
                              const std::vector<StepImageRow>& rows, const RedactionConfig& config, std::uint64_t total,
                              bool block, const std::atomic<bool>& cancel, std::chrono::milliseconds ocr_limit,
                              unsigned max_threads, KnownFindings* known) {
  const Detector detector(config);
  ScanRun run{app, platform, store, detector, block, cancel, ocr_limit, total, known, {}};
  std::vector<StepTexts> texts;
  texts.reserve(rows.size());
  for (const auto& row : rows) texts.push_back({row.title, row.description, row.tip, row.window_title});
  const std::vector<RevealedTexts> revealed = RevealedTexts::of_steps(detector, texts);
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (auto& image : list_step_images(rows[i])) run.items.push_back({&rows[i], std::move(image), &revealed[i]});

  // One thread per core at most: the recognitions run on the OCR threads,
  // as many as there are cores, and each of these waits for one at a time.
  const std::size_t wanted = scan_threads(run.items.size(), max_threads);
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      threads.push_back(spawn_thread("scan-redact", [&run] { guarded_scan(run); }));
    } catch (const std::system_error& e) {
      debug_log("WARN " + std::string(kScanLogTarget) + ": scan thread not started: " + e.what());
      break;
    }
  }
  guarded_scan(run);
  for (auto& t : threads) t.join();
  if (run.failure) std::rethrow_exception(run.failure);

  ScanResult result;
  result.total = total;
  result.processed = run.taken;
  // A picture stopped half-way by the cancel leaves the scan cancelled even
  // when no picture was left to take up.
  result.cancelled = run.cancel_seen;
  std::set<std::int64_t> redacted_steps;
  for (const auto& item : run.items) {
    switch (item.outcome) {
      case ScanItem::Outcome::masked:
        ++result.redacted_count;
        redacted_steps.insert(item.row->order_index);
        break;
      case ScanItem::Outcome::failed: ++result.failed_count; break;
      case ScanItem::Outcome::stopped: result.cancelled = true; break;
      default: break;
    }
  }
  result.redacted_steps.assign(redacted_steps.begin(), redacted_steps.end());
  return result;
}

namespace {

Result<std::vector<StepImageRow>> read_image_rows(Connection& conn, const std::string& recording_id) {
  auto rows = conn.prepare(
      "SELECT id, order_index, screenshot_path, before_screenshot_path, after_screenshot_path, title, description, "
      "tip, window_title FROM steps WHERE recording_id = ?1 ORDER BY order_index");
  if (!rows) return error("prepare steps failed: " + rows.error());
  auto read = [&]() -> Result<std::vector<StepImageRow>> {
    SARVIK_TRY(rows->bind(1, recording_id));
    std::vector<StepImageRow> out;
    for (;;) {
      SARVIK_ASSIGN_OR_RETURN(const bool more, rows->step());
      if (!more) return out;
      StepImageRow row;
      SARVIK_ASSIGN_OR_RETURN(row.id, rows->text(0));
      SARVIK_ASSIGN_OR_RETURN(row.order_index, rows->i64(1));
      std::string* texts[] = {&row.screenshot_path,       &row.before_screenshot_path,
                              &row.after_screenshot_path, &row.title,
                              &row.description,           &row.tip,
                              &row.window_title};
      for (int i = 0; i < 7; ++i) {
        SARVIK_ASSIGN_OR_RETURN(std::optional<std::string> text, rows->optional_text(2 + i));
        *texts[i] = std::move(text).value_or("");
      }
      out.push_back(std::move(row));
    }
  };
  auto out = read();
  if (!out) return error("query steps failed: " + out.error());
  return out;
}

std::string read_recording_title(Connection& conn, const std::string& recording_id) {
  auto stmt = conn.prepare_cached("SELECT title FROM recordings WHERE id = ?1");
  if (!stmt || !stmt->bind(1, recording_id)) return "";
  auto row = stmt->step();
  if (!row || !*row) return "";
  auto title = stmt->optional_text(0);
  return title ? title->value_or("") : "";
}

std::string exception_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Result<ScanResult> scan_redact_screenshots(AppEvents& app, db::DbState& db, const std::string& recording_id,
                                           const std::optional<std::string>& mode, std::atomic<bool>& cancel,
                                           const ScanServices& services) {
  const bool block = mode == "block";
  cancel.store(false);

  std::string title;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    SARVIK_TRY(db::recording_exists(*guard, recording_id));
    title = read_recording_title(*guard, recording_id);
  }
  std::vector<StepImageRow> rows;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    if (!settings::read_redact_before_export(*guard)) return error(kRedactionOffText);
    SARVIK_ASSIGN_OR_RETURN(rows, read_image_rows(*guard, recording_id));
  }
  RedactionConfig config;
  std::optional<KnownFindings> known;
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    config = settings::load_redaction_config(*guard);
    known.emplace(recording_id, findings_settings_key(services.platform, config));
    load_known_findings(*guard, *known);
  }
  if (nothing_to_detect(config)) return error(kNoCategoryText);
  std::uint64_t total = 0;
  for (const auto& row : rows) total += list_step_images(row).size();

  // The job's exception is kept for the reply; it still ends the job as a
  // panic, so the panic log records where it was raised.
  auto failure = std::make_shared<std::exception_ptr>();
  std::function<ScanResult()> job = [&app, &db, &cancel, &services, &rows, &config, &known, total, block, failure] {
    try {
      return scan_redact_worker(app, services.platform, db.screenshots(), rows, config, total, block, cancel,
                                services.ocr_limit, services.max_threads, &*known);
    } catch (...) {
      *failure = std::current_exception();
      throw;
    }
  };
  Result<ScanResult> ran = services.run_blocking ? services.run_blocking(std::move(job)) : [&]() -> Result<ScanResult> {
    std::optional<ScanResult> out;
    if (!run_guarded([&] { out = job(); })) return error(kTaskPanickedText);
    return std::move(*out);
  }();
  if (!ran) return error("scan thread panicked: " + (*failure ? exception_text(*failure) : ran.error()));
  const ScanResult result = std::move(ran).value();
  const bool complete = !result.cancelled && result.failed_count == 0;
  // What a cancelled scan found is kept too; a store that fails only costs
  // the next run its recognitions.
  if (auto guard = db.lock()) (void)store_known_findings(**guard, *known);

  // A scan that stopped early or passed over a picture leaves the mark as it
  // was: the list would call unmasked pictures masked.
  if (complete) {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    (void)run_update(*guard, "UPDATE recordings SET scan_redacted = 1 WHERE id = ?1", recording_id);
  }
  app.emit(kScanDoneEvent, json::OrderedValue(result));
  notify_job_done(app, recording_id, title, JobOp::scan_redact, complete, scan_summary(result));
  return result;
}

}  // namespace sarvik::redaction
