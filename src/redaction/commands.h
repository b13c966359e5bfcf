#pragma once
// The redaction commands over stored recordings: the step texts of a
// recording masked in the database, one step's screenshot blurred in place,
// and the scan that masks every screenshot of a recording on the blocking
// pool, with progress events, a cancel flag and a job-done notice.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_events.h"
#include "core/json_write.h"
#include "core/result.h"
#include "db/database.h"
#include "platform/platform.h"
#include "recorder/text/text_recognition.h"
#include "redaction/known_findings.h"
#include "settings/redaction_config.h"

namespace sarvik::redaction {

inline constexpr const char* kRedactionOffText = "脱敏功能未开启：请到 设置 → 脱敏 打开「脱敏功能」";
inline constexpr const char* kNoCategoryText =
    "未启用任何脱敏类别：请到 设置 → 脱敏 勾选要检测的内容（手机号 / QQ号 / 邮箱…）";

inline constexpr const char* kScanProgressEvent = "scan_redact_progress";
inline constexpr const char* kScanDoneEvent = "scan_redact_done";
inline constexpr const char* kScanCancelledSummary = "扫描脱敏已取消";
// The prefix of the scan's warnings in the debug log.
inline constexpr const char* kScanLogTarget = "sarvik::redaction::commands";

// ---- texts ------------------------------------------------------------------

struct TextRedactionResult {
  std::uint64_t changed = 0;                  // steps rewritten
  std::uint64_t dropped_translations = 0;     // translated step entries removed
  std::vector<std::int64_t> changed_indices;  // order_index of each changed step, in step order
  bool operator==(const TextRedactionResult&) const = default;
};

// {changed, droppedTranslations, changedIndices}
void to_json(json::OrderedValue& out, const TextRedactionResult& result);

// Masks every finding in the titles, descriptions and tips of the
// recording's steps, drops the stored translations of the changed steps and
// marks the recording text-redacted. All of it, the undo entry recorded
// first included, lands together or not at all: a recording is never left
// half masked behind an undo entry that does not match it.
Result<TextRedactionResult> redact_recording_text(db::DbState& db, const std::string& recording_id);

// ---- one screenshot -------------------------------------------------------

// Blurs the box (x, y, w, h) of the step's before screenshot when `field` is
// "before", else of its main screenshot; a box below 1 pixel in either size
// blurs the whole picture. The original goes to the backup folder first.
// Gives the picture's path. Once the program ends (http::cancel_requested)
// a blur under way stops, nothing is written and the answer is
// kMaskingEndedText.
Result<std::string> redact_step_screenshot(db::DbState& db, const std::string& step_id,
                                           const std::optional<std::string>& field, std::int32_t x, std::int32_t y,
                                           std::int32_t w, std::int32_t h);

// ---- the scan -------------------------------------------------------------

struct StepImageRow {
  std::string id;
  std::int64_t order_index = 0;
  std::string screenshot_path;  // NULL reads as empty, like the two below
  std::string before_screenshot_path;
  std::string after_screenshot_path;
  // What its pictures may show: its title, description, tip and window title.
  std::string title{}, description{}, tip{}, window_title{};
};

struct StepImage {
  std::string_view kind;  // "screenshot", "before" or "after"
  std::string path;
  bool operator==(const StepImage&) const = default;
};

// The row's pictures with a path, main, before and after in that order.
std::vector<StepImage> list_step_images(const StepImageRow& row);

struct ScanProgressPayload {
  std::uint64_t done = 0;  // pictures taken up, this one included
  std::uint64_t total = 0;
  std::string current_step_id;
};

// {done, total, currentStepId}
void to_json(json::OrderedValue& out, const ScanProgressPayload& payload);

struct ScanResult {
  std::uint64_t total = 0;      // picture paths of the recording, missing files included
  std::uint64_t processed = 0;  // pictures whose file existed and was taken up
  std::uint64_t redacted_count = 0;
  std::uint64_t failed_count = 0;
  bool cancelled = false;
  std::vector<std::int64_t> redacted_steps;  // order_index, ascending, each once
  bool operator==(const ScanResult&) const = default;
};

// {total, processed, redactedCount, failedCount, cancelled, redactedSteps}
void to_json(json::OrderedValue& out, const ScanResult& result);

// "扫描脱敏已取消", or "扫描脱敏完成：处理 {} 张，脱敏 {} 张，失败 {} 张".
std::string scan_summary(const ScanResult& result);

// Runs the scan's job on the blocking pool and waits for it; an error is the
// job's own failure (it panicked, or the pool shut down before it ran).
using ScanJobRunner = std::function<Result<ScanResult>(std::function<ScanResult()>)>;

struct ScanServices {
  ScanJobRunner run_blocking;                                   // empty: the job runs on the calling thread
  platform::Platform platform = platform::null_platform();      // its OCR recognises the pictures
  std::chrono::milliseconds ocr_limit = recorder::kOcrTimeout;  // of each picture's first recognition
  unsigned max_threads = 0;                                     // pictures masked at once; 0: one per core
};

// The threads a scan of `pictures` masks on (the caller's among them): one
// per picture, at most `max_threads`, or with 0 one per core the process may
// use.
std::size_t scan_threads(std::size_t pictures, unsigned max_threads);

// Masks each picture of the rows in place, several at once (up to
// `max_threads`, 0: one per core). The pictures are taken up in order, each
// with a progress event, and none once `cancel` is up; the cancel also stops
// the recognitions under way, whose pictures stay as they were. A picture
// that fails is counted, logged and passed over. An exception of a picture's
// masking is raised again here once every picture under way has ended.
// `known` (none: every picture is recognised) gives the findings of pictures
// recognised before under the same settings and learns the others'. What
// the texts of a picture's row and of the row before it reveal is masked
// where the picture shows its beginning (see revealed_texts.h).
ScanResult scan_redact_worker(AppEvents& app, const platform::Platform& platform, const db::ScreenshotStore& store,
                              const std::vector<StepImageRow>& rows, const settings::RedactionConfig& config,
                              std::uint64_t total, bool block, const std::atomic<bool>& cancel,
                              std::chrono::milliseconds ocr_limit = recorder::kOcrTimeout, unsigned max_threads = 0,
                              KnownFindings* known = nullptr);

// The scan command: reads what it needs under short holds of the database
// lock, runs the worker without the lock, and then marks the recording
// scanned (only after a scan that reached its end with no picture failed),
// sends "scan_redact_done" and the job-done notice. `mode` "block" fills the
// findings; anything else, or none, blurs them. `cancel` is lowered at the
// start.
Result<ScanResult> scan_redact_screenshots(AppEvents& app, db::DbState& db, const std::string& recording_id,
                                           const std::optional<std::string>& mode, std::atomic<bool>& cancel,
                                           const ScanServices& services);

}  // namespace sarvik::redaction
