#pragma once
// The model-driven simplification: the rule pass first, then a language
// model shown the remaining steps as a table (and, for models that read
// pictures, their screenshots) answers with a merge plan that is applied.
// One undo snapshot before anything changes; each merging layer also keeps a
// merge snapshot. The end is announced as a job-done notice.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/pipeline.h"
#include "core/app_events.h"
#include "core/json_write.h"
#include "core/result.h"
#include "db/database.h"
#include "editor/merge.h"

namespace sarvik::editor {

// One line of the step table the model reads.
struct SimplifyStep {
  std::string action_type;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::string window_title;
  std::string title;
  std::string description;
};

inline constexpr std::size_t kSimplifyMaxImages = 40;
inline constexpr std::size_t kSimplifyWindowChars = 24;
inline constexpr std::size_t kSimplifyDescriptionChars = 60;

// The rules for models that see the screenshots.
extern const char* const kSimplifyVisionRules;

// The whole prompt: introduction, the table, rules 1 to 9, `extra_rules`,
// the answer form.
std::string format_steps_for_prompt(const std::vector<SimplifyStep>& steps, std::string_view extra_rules);

// "SELECT title FROM recordings WHERE id = ?1"; no row is an error.
Result<std::string> query_title_for_simplify(db::Connection& conn, const std::string& recording_id);

// The pictures of the first 40 rows, in order; empty where there is none.
std::vector<std::string> load_step_images(const std::vector<db::StepRow>& rows);

// The prompt alone when no picture is given, else the prompt's text part
// followed, per picture, by its numbered caption and the picture.
json::OrderedValue build_simplify_content(const std::string& prompt, const std::vector<std::string>& images);

// The chat's own answer, kept apart from a failure of the blocking task.
struct ChatOutcome {
  Result<std::string> answer;
};

struct SimplifyServices {
  // Runs the chat on the blocking pool and waits; an error is the task's
  // failure. Empty: on the calling thread.
  std::function<Result<ChatOutcome>(std::function<ChatOutcome()>)> run_blocking;
  // Masks the pictures while the redaction switch is on; empty: the request
  // then goes without pictures.
  ai::ScreenshotRedactor redactor;
  ai::ChatOptions chat;
};

Result<json::OrderedValue> simplify_steps_ai(db::DbState& db, AppEvents& app, const std::string& recording_id,
                                             const SimplifyServices& services = {});

}  // namespace sarvik::editor
