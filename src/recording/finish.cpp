#include "recording/finish.h"

#include <iostream>
#include <unordered_map>

#include "core/logs.h"
#include "core/utf8.h"
#include "db/recordings.h"
#include "db/screenshot_sweep.h"
#include "editor/history.h"
#include "editor/merge.h"
#include "recording/recording_commands.h"

namespace sarvik::recording {

using recorder::CapturedSteps;
using recorder::RecordedStep;
using recorder::Recorder;
using recorder::RecordingManager;
using recorder::RecordingState;
using recorder::WorkerTracker;

namespace {

// Writes "[finish] {stage} FAIL: {logged}" and answers `answer`.
Error fail(const std::string& stage, const std::string& logged, const std::string& answer) {
  log("finish", stage + " FAIL: " + logged);
  return error(answer);
}
Error fail(const std::string& stage, const std::string& text) { return fail(stage, text, text); }

// Windows that say nothing about the application being recorded: the
// desktop, and the program's own windows.
bool names_an_application(std::string_view title) {
  if (title.empty() || title == "FolderView" || title == "Program Manager") return false;
  return title.find("岚栈") == std::string_view::npos && title.find("Sarvik") == std::string_view::npos;
}

// The most frequent window title; among equally frequent ones the first to
// appear wins, so the same steps always give the same name.
std::string majority_app_name(const std::vector<RecordedStep>& steps) {
  std::unordered_map<std::string, std::size_t> counts;
  std::vector<std::string> order;
  for (const auto& step : steps) {
    const std::string title(utf8::trim(step.window_title.value_or("")));
    if (!names_an_application(title)) continue;
    if (counts[title]++ == 0) order.push_back(title);
  }
  std::string best;
  std::size_t best_count = 0;
  for (const auto& title : order) {
    if (counts[title] > best_count) best = title, best_count = counts[title];
  }
  return best;
}

// A save that failed leaves the recorder Paused with all its steps, so that
// finishing can be tried again and nothing recorded is lost.
void reopen_after_failed_save(RecordingManager& manager, const std::string& id) {
  auto recordings = manager.lock();
  if (!recordings) return;
  auto it = (*recordings)->find(id);
  if (it != (*recordings)->end() && it->second.state == RecordingState::Completed)
    it->second.state = RecordingState::Paused;
}

}  // namespace

db::StepRow step_row_from_recorded(const RecordedStep& s) {
  db::StepRow row = s;
  row.id.clear();
  if (!row.window_title) row.window_title.emplace();
  return row;
}

std::vector<db::StepRow> collect_step_saves(const std::vector<RecordedStep>& steps) {
  std::vector<db::StepRow> out;
  out.reserve(steps.size());
  for (const auto& s : steps) out.push_back(step_row_from_recorded(s));
  return out;
}

std::pair<db::RecordingSave, std::string> build_recording_save(std::string id, const std::string& title,
                                                               const std::vector<RecordedStep>& steps,
                                                               std::optional<std::string> target_app, SystemTime now) {
  db::RecordingSave save;
  save.steps = collect_step_saves(steps);
  save.title = title.empty() ? format_local(kDefaultTitlePattern, now) : title;
  save.app_name = majority_app_name(steps);
  save.target_app = std::move(target_app);
  save.id = std::move(id);
  std::string summary = save.id + " (" + std::to_string(save.steps.size()) + " steps)";
  return {std::move(save), std::move(summary)};
}

Result<void> finish_recording(RecordingServices& services, RecordingManager& manager, db::DbState& db,
                              const std::string& id, const db::AutoEnhance& auto_enhance) {
  const auto workers = services.workers_of(id);
  auto finished = finish_recording(manager, db, id, workers.get());
  if (!finished) return finished;
  services.forget_workers(id);
  services.release_session_accessibility();
  services.rest_accessibility();
  db::start_auto_enhance(db, id, auto_enhance);
  return finished;
}

Result<void> finish_recording(RecordingManager& manager, db::DbState& db, const std::string& id,
                              WorkerTracker* workers) {
  log("finish", "step0: finish_recording called for id=" + id);
  bool running = false;
  {
    SARVIK_ASSIGN_OR_RETURN(auto recordings, manager.lock());
    running = recordings->count(id) != 0;
  }
  if (!running) {
    // Finished already when stored; an id never recorded is no success.
    SARVIK_TRY(recording_known(manager, db, id));
    log("finish", "id=" + id + " not in manager; treating as already finished (idempotent Ok)");
    return {};
  }

  log("finish", "step1: stopping event thread...");
  std::optional<std::thread> event_thread;
  {
    auto recordings = manager.lock();
    if (!recordings) return fail("step1", "lock manager: " + recordings.error(), recordings.error());
    auto it = (*recordings)->find(id);
    if (it == (*recordings)->end()) return fail("step1", "Recording " + id + " not found");
    event_thread = it->second.stop_run();
    if (auto finished = it->second.finish(); !finished) {
      // Such a recorder has no running thread left to wait for.
      if (event_thread && event_thread->joinable()) event_thread->detach();
      log("finish", "step1 FAIL: recorder.finish(): " + finished.error());
      return finished;
    }
  }
  if (event_thread) {
    log("BG", "waiting for event thread to finish...");
    if (event_thread->joinable()) event_thread->join();
    log("BG", "event thread joined");
  }
  if (workers) wait_for_workers(*workers, "finish");
  log("finish", "step1 OK: event thread stopped");

  log("finish", "step2: draining captured_steps...");
  {
    auto recordings = manager.lock();
    if (!recordings) return fail("step2", "lock manager: " + recordings.error(), recordings.error());
    auto it = (*recordings)->find(id);
    if (it == (*recordings)->end()) return fail("step2", "Recording " + id + " not found after join");
    Recorder& recorder = it->second;
    std::shared_ptr<CapturedSteps> captured = std::move(recorder.captured_steps);
    recorder.captured_steps.reset();
    if (!captured) {
      log("finish", "step2 OK: no captured_steps to drain");
    } else {
      auto list = captured->lock();
      if (!list) return fail("step2", "lock captured_steps: " + list.error(), list.error());
      std::vector<RecordedStep> drained = std::move(**list);
      (*list)->clear();
      renumber_drained_steps(drained, std::int32_t(recorder.steps.size()));
      for (auto& step : drained) recorder.steps.push_back(std::move(step));
      log("finish", "step2 OK: drained " + std::to_string(drained.size()) + " steps, total now " +
                        std::to_string(recorder.steps.size()) + " steps");
    }
  }

  log("finish", "step3: building RecordingSave and saving to DB...");
  db::RecordingSave save;
  std::string summary;
  {
    auto recordings = manager.lock();
    if (!recordings) return fail("step3", "lock manager: " + recordings.error(), recordings.error());
    auto it = (*recordings)->find(id);
    if (it == (*recordings)->end()) return fail("step3", "Recording " + id + " not found after join");
    const Recorder& recorder = it->second;
    std::tie(save, summary) = build_recording_save(recorder.id, recorder.title, recorder.steps, recorder.target_app);
  }
  auto conn = db.lock();
  if (!conn) {
    reopen_after_failed_save(manager, id);
    return fail("step3", "lock db: " + conn.error(), conn.error());
  }
  if (auto saved = db::save_recording_to_db(**conn, save); !saved) {
    log("finish", "step3 FAIL: save_recording_to_db: " + saved.error());
    reopen_after_failed_save(manager, id);
    return saved;
  }
  log("finish", "step3 OK: saved to DB (rec_id: " + summary + ")");

  (void)editor::push_undo_snapshot(**conn, save.id);
  if (auto merged = editor::auto_merge_by_rules(**conn, save.id); !merged) {
    log("finish", "step3.5 WARN: 自动精简失败（录制已保存）: " + merged.error());
  } else if (merged->reduced == 0) {
    log("finish", "step3.5 OK: 无需自动精简");
  } else {
    log("finish", "step3.5 OK: 自动精简 " + std::to_string(merged->before) + " → " + std::to_string(merged->after) +
                      " 步（省 " + std::to_string(merged->reduced) + " 步）");
  }

  {
    auto recordings = manager.lock();
    if (!recordings) return fail("cleanup", "lock manager: " + recordings.error(), recordings.error());
    (*recordings)->erase(id);
  }
  log("finish", "all OK: recording " + id + " removed from manager");
  // What the recording wrote and no step kept (before pictures of keys that
  // began no typing, pictures of steps a merge replaced, the empty files of
  // failed writes) goes now, together with any other picture no one names.
  // The recorder gone, its hold no longer spares its pictures.
  const std::size_t swept = db::remove_unnamed_screenshots(**conn, db.screenshots());
  if (swept > 0) log("finish", "removed " + std::to_string(swept) + " pictures no step names");
  return {};
}

}  // namespace sarvik::recording
