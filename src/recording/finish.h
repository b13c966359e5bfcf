#pragma once
// Finishing a recording: stop its last run, gather every step, store the
// recording in one transaction, keep an undo snapshot and simplify it by the
// merge rules, then forget the recorder.

#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "core/time.h"
#include "db/commands.h"
#include "db/database.h"
#include "db/recording_save.h"
#include "recorder/builders/workers.h"
#include "recorder/recordings.h"
#include "recording/recording_commands.h"

namespace sarvik::recording {

inline constexpr const char* kDefaultTitlePattern = "录制 %Y-%m-%d %H:%M:%S";

// Null when stored, or when the id is unknown (already finished). With
// `workers`, their last steps are waited for once the event thread has ended.
Result<void> finish_recording(recorder::RecordingManager& manager, db::DbState& db, const std::string& id,
                              recorder::WorkerTracker* workers = nullptr);
// The command: finish_recording with the recording's workers; once it is
// stored and simplified, the after-recording model pass on the terms of
// save_recording (db::start_auto_enhance).
Result<void> finish_recording(RecordingServices& services, recorder::RecordingManager& manager, db::DbState& db,
                              const std::string& id, const db::AutoEnhance& auto_enhance = {});

// The recording to store and the summary "{id} ({n} steps)". `now` is read
// only for the default title of an untitled recording.
std::pair<db::RecordingSave, std::string> build_recording_save(std::string id, const std::string& title,
                                                               const std::vector<recorder::RecordedStep>& steps,
                                                               std::optional<std::string> target_app,
                                                               SystemTime now = std::chrono::system_clock::now());

// The stored row of a captured step: no id yet, its recording set on saving.
db::StepRow step_row_from_recorded(const recorder::RecordedStep& step);
std::vector<db::StepRow> collect_step_saves(const std::vector<recorder::RecordedStep>& steps);

}  // namespace sarvik::recording
