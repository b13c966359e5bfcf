#pragma once
// The step generation command: a stored recording's steps through the model
// pipeline on the blocking pool, each output written back onto the step it was
// generated from, and one summary text for the user.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/pipeline.h"
#include "core/result.h"
#include "db/connection.h"
#include "db/database.h"

namespace sarvik::editor {

struct AiStepRow {
  std::string id;
  std::string title;
  std::string description;
  std::string screenshot_path;
  std::string before_screenshot_path;  // NULL reads as empty, like the three below
  std::string after_screenshot_path;
  std::string action_type;
  std::string window_title;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> crop_w;
  std::optional<std::int32_t> crop_h;
};

// What the blocking job owns: the rows keep their ids, so that the outputs
// land on their own steps even when steps move meanwhile.
struct AiGenerationJob {
  ai::AiConfig config;
  std::vector<AiStepRow> rows;
  std::optional<std::string> domain_mode;
  std::optional<std::string> target_app;
};

// The pipeline's own answer, kept apart from a failure of the blocking task.
struct PipelineOutcome {
  Result<ai::AiGenerationResult> result;
};

// Runs a job on the blocking pool and waits for it; an error is the task's
// failure (it panicked or was dropped). Empty: runs on the calling thread.
using BlockingRunner = std::function<Result<PipelineOutcome>(std::function<PipelineOutcome()>)>;

struct AiGenerateServices {
  BlockingRunner run_blocking;
  ai::PipelineServices pipeline;
};

std::optional<std::string> read_target_app(db::Connection& conn, const std::string& recording_id);

ai::AiStepInput load_step_for_ai(const AiStepRow& row);

// Reads the screenshots and runs the pipeline; blocks for every request.
Result<ai::AiGenerationResult> run_pipeline_blocking(AiGenerationJob job, const ai::PipelineServices& services);

struct PersistOutcome {
  std::size_t written = 0;
  std::vector<std::string> errors;  // "Step {} save error: {}"
};

// Writes each output onto its row's id within the recording, under one
// snapshot taken only when there is something to write; marks the recording
// generated only when some output was written. Fails only when nothing could
// be started (the lock).
Result<PersistOutcome> persist_ai_results(db::DbState& db, const std::string& recording_id,
                                          const std::vector<AiStepRow>& rows, const ai::AiGenerationResult& result);

// The reply: a success text, or the error text when nothing was generated.
Result<std::string> summarize_generation(std::size_t ok, std::size_t total, std::size_t failed,
                                         const std::vector<std::string>& errors);

// The three most frequent reasons (step numbers dropped), at most 160 characters.
std::string summarize_failure_reasons(const std::vector<std::string>& errors);

Result<std::string> generate_ai_steps(db::DbState& db, const std::string& recording_id,
                                      const std::optional<std::string>& domain_mode,
                                      const AiGenerateServices& services = {});

}  // namespace sarvik::editor
