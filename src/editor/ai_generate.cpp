#include "editor/ai_generate.h"

#include <algorithm>
#include <iostream>

#include "ai/commands.h"
#include "ai/screenshot_prep.h"
#include "core/logs.h"
#include "core/utf8.h"
#include "editor/history.h"

namespace sarvik::editor {
namespace {

// The pipeline's part of a stored row.
AiStepRow ai_step_row_from(db::StepRow row) {
  AiStepRow out;
  out.id = std::move(row.id);
  out.title = std::move(row.title);
  out.description = std::move(row.description);
  out.screenshot_path = std::move(row.screenshot_path);
  out.before_screenshot_path = std::move(row.before_screenshot_path);
  out.after_screenshot_path = row.after_screenshot_path.value_or("");
  out.action_type = std::move(row.action_type);
  out.window_title = row.window_title.value_or("");
  out.x = row.x;
  out.y = row.y;
  out.crop_w = row.crop_w;
  out.crop_h = row.crop_h;
  return out;
}

Result<std::vector<AiStepRow>> load_rows(db::Connection& conn, const std::string& recording_id) {
  SARVIK_ASSIGN_OR_RETURN(std::vector<db::StepRow> stored, db::load_steps(conn, recording_id));
  std::vector<AiStepRow> rows;
  rows.reserve(stored.size());
  for (auto& row : stored) rows.push_back(ai_step_row_from(std::move(row)));
  return rows;
}

Result<void> update_step(db::Connection& conn, const std::string& recording_id, const std::string& step_id,
                         const ai::StepOutput& out) {
  SARVIK_ASSIGN_OR_RETURN(db::Statement stmt,
                          conn.prepare_cached("UPDATE steps SET title = ?1, description = ?2, action_type = ?3, "
                                              "tip = ?4 WHERE id = ?5 AND recording_id = ?6"));
  SARVIK_TRY(stmt.bind(1, out.title));
  SARVIK_TRY(stmt.bind(2, out.description));
  SARVIK_TRY(stmt.bind(3, out.action_type));
  SARVIK_TRY(stmt.bind(4, out.tip));
  SARVIK_TRY(stmt.bind(5, step_id));
  SARVIK_TRY(stmt.bind(6, recording_id));
  SARVIK_TRY(stmt.run());
  if (conn.changes() == 0) return error("step no longer exists");
  return {};
}

// The reason of a pipeline error without its step number.
std::string reason_key(const std::string& e) {
  if (e.size() < 5 || !e.starts_with("Step ")) return e;
  const std::size_t space = e.find(' ', 5);
  return space == std::string::npos ? e : e.substr(space + 1);
}

}  // namespace

std::optional<std::string> read_target_app(db::Connection& conn, const std::string& recording_id) {
  auto stmt = conn.prepare_cached("SELECT target_app FROM recordings WHERE id = ?1");
  if (!stmt || !stmt->bind(1, recording_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->optional_text(0);
  return value ? *value : std::nullopt;
}

ai::AiStepInput load_step_for_ai(const AiStepRow& row) {
  ai::AiStepInput in;
  in.title = row.title;
  in.screenshot = ai::read_file_base64(row.screenshot_path);
  in.before_screenshot = ai::read_file_base64(row.before_screenshot_path);
  in.description = row.description;
  in.action_type = row.action_type;
  in.window_title = row.window_title;
  in.x = row.x;
  in.y = row.y;
  in.crop_w = row.crop_w;
  in.crop_h = row.crop_h;
  return in;
}

Result<ai::AiGenerationResult> run_pipeline_blocking(AiGenerationJob job, const ai::PipelineServices& services) {
  ai::AiGenerationRequest request;
  request.steps.reserve(job.rows.size());
  for (const AiStepRow& row : job.rows) request.steps.push_back(load_step_for_ai(row));
  request.domain_mode = std::move(job.domain_mode);
  request.target_app = std::move(job.target_app);
  return ai::generate_steps_pipeline(std::move(job.config), std::move(request), services);
}

Result<PersistOutcome> persist_ai_results(db::DbState& db, const std::string& recording_id,
                                          const std::vector<AiStepRow>& rows, const ai::AiGenerationResult& result) {
  auto guard = db.lock();
  if (!guard) {
    std::cerr << "[ai] Failed to lock DB for persisting results: " << guard.error() << "\n";
    return error(guard.error());
  }
  db::Connection& conn = **guard;
  PersistOutcome outcome;
  // An empty snapshot would only empty the redo stack.
  if (!result.outputs.empty()) (void)push_undo_snapshot(conn, recording_id);
  for (const ai::GeneratedStep& g : result.outputs) {
    const std::string n = std::to_string(g.position);
    if (g.position == 0 || g.position > rows.size()) {
      outcome.errors.push_back("Step " + n + " save error: step no longer exists");
      continue;
    }
    const std::string& id = rows[g.position - 1].id;
    if (auto done = update_step(conn, recording_id, id, g.output); !done) {
      std::cerr << "[ai] Failed to update step " << n << " (" << id << "): " << done.error() << "\n";
      outcome.errors.push_back("Step " + n + " save error: " + done.error());
      continue;
    }
    ++outcome.written;
  }
  // Marked only with something written, so the automatic run tries again
  // after a total failure.
  if (outcome.written > 0) {
    auto stmt = conn.prepare_cached("UPDATE recordings SET status = 'completed', ai_generated = 1 WHERE id = ?1");
    Result<void> marked = stmt ? stmt->bind(1, recording_id) : Result<void>(error(stmt.error()));
    if (marked) marked = stmt->run();
    if (!marked) std::cerr << "[ai] Failed to update recording status: " << marked.error() << "\n";
  }
  const std::size_t failures = result.errors.size() + outcome.errors.size();
  if (failures > 0) {
    std::cerr << "[ai] Pipeline completed with " << failures << " error(s):\n";
    for (const auto& e : result.errors) std::cerr << "  - " << one_line(e) << "\n";
    for (const auto& e : outcome.errors) std::cerr << "  - " << one_line(e) << "\n";
  }
  return outcome;
}

std::string summarize_failure_reasons(const std::vector<std::string>& errors) {
  std::vector<std::pair<std::string, std::size_t>> groups;
  for (const std::string& e : errors) {
    std::string key = reason_key(e);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == key; });
    if (it == groups.end())
      groups.emplace_back(std::move(key), 1);
    else
      ++it->second;
  }
  std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string joined;
  for (std::size_t i = 0; i < groups.size() && i < 3; ++i) {
    if (i > 0) joined += "；";
    joined += groups[i].first;
    if (groups[i].second > 1) joined += "（×" + std::to_string(groups[i].second) + "）";
  }
  if (utf8::count_chars(joined) > 160) return std::string(utf8::take_chars(joined, 157)) + "...";
  return joined;
}

Result<std::string> summarize_generation(std::size_t ok, std::size_t total, std::size_t failed,
                                         const std::vector<std::string>& errors) {
  if (ok > 0 && failed == 0) return "AI 生成完成：全部 " + std::to_string(ok) + " 个步骤已生成";
  if (ok > 0)
    return "AI 生成完成：" + std::to_string(ok) + " / " + std::to_string(total) + " 个步骤已生成（" +
           std::to_string(failed) + " 个失败）。原因：" + summarize_failure_reasons(errors);
  if (failed > 0) return error(std::to_string(failed) + " 个步骤全部失败。原因：" + summarize_failure_reasons(errors));
  return error("未生成任何步骤。请检查 AI 服务商配置");
}

Result<std::string> generate_ai_steps(db::DbState& db, const std::string& recording_id,
                                      const std::optional<std::string>& domain_mode,
                                      const AiGenerateServices& services) {
  AiGenerationJob job;
  {
    // Without a key every step would be recognised and masked only to fail
    // at the request, so the run is refused before any of that.
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    SARVIK_ASSIGN_OR_RETURN(job.config, ai::load_usable_ai_config(*guard));
  }
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    SARVIK_ASSIGN_OR_RETURN(job.rows, load_rows(*guard, recording_id));
  }
  {
    SARVIK_ASSIGN_OR_RETURN(auto guard, db.lock());
    job.target_app = read_target_app(*guard, recording_id);
  }
  if (job.rows.empty()) return error("No steps found for this recording");
  const std::size_t total = job.rows.size();
  job.domain_mode = domain_mode;

  // The job works on its own copy; the ids stay here for the writer.
  std::vector<AiStepRow> rows = job.rows;
  const ai::PipelineServices pipeline = services.pipeline;
  std::function<PipelineOutcome()> body = [job = std::move(job), pipeline]() mutable {
    return PipelineOutcome{run_pipeline_blocking(std::move(job), pipeline)};
  };
  Result<PipelineOutcome> ran =
      services.run_blocking ? services.run_blocking(std::move(body)) : Result<PipelineOutcome>(body());
  if (!ran) return error("AI 生成任务异常: " + ran.error());
  if (!ran->result) return error(ran->result.error());
  const ai::AiGenerationResult& result = *ran->result;

  for (const std::string& e : result.errors) debug_log("[AI] " + one_line(e));
  auto persisted = persist_ai_results(db, recording_id, rows, result);
  if (!persisted) return error("AI 生成结果保存失败：" + persisted.error());
  for (const std::string& e : persisted->errors) debug_log("[AI] " + one_line(e));

  std::vector<std::string> errors = result.errors;
  errors.insert(errors.end(), persisted->errors.begin(), persisted->errors.end());
  return summarize_generation(persisted->written, total, errors.size(), errors);
}

}  // namespace sarvik::editor
