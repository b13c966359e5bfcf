#pragma once
// Model-written step texts for the steps of one recording: one chat request
// per step, with the screenshots masked (outside spreadsheets and the target
// application) and cropped, the step texts sanitised, and the kind of
// software named in the prompt. A failed step never stops the others.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http.h"
#include "ai/parse.h"
#include "ai/providers.h"
#include "ai/text_domain.h"
#include "core/result.h"
#include "settings/redaction_config.h"

namespace sarvik::ai {

struct AiStepInput {
  std::string title;
  std::string screenshot;         // standard Base64 of the file; empty for none
  std::string before_screenshot;  // the same
  std::string description;
  std::string action_type;
  std::string window_title;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> crop_w;
  std::optional<std::int32_t> crop_h;
};

struct AiGenerationRequest {
  std::vector<AiStepInput> steps;
  std::optional<std::string> domain_mode;
  std::optional<std::string> target_app;
};

struct GeneratedStep {
  std::uint64_t position = 0;  // 1-based place in the request's steps
  StepOutput output;
};

struct AiGenerationResult {
  std::vector<GeneratedStep> outputs;
  std::vector<std::string> errors;  // chat failures first, then parse and validation failures
};

// Masks sensitive text in a picture (Base64): the masked picture, none when
// there was nothing to mask, or an error text. The application hands down
// the redaction engine through this, so this layer does not link it.
using ScreenshotRedactor = std::function<Result<std::optional<std::string>>(
    std::string_view image_base64, const settings::RedactionConfig& config, bool block)>;

using ChatFunction = std::function<Result<std::string>(const AiConfig& config, std::vector<ChatMessage> messages,
                                                       std::uint32_t max_tokens)>;

// The bound of one generation run, all its steps, attempts and waits
// together: a provider that hangs ends the run after this long, and the run
// reports the steps done by then.
inline constexpr std::chrono::milliseconds kGenerationTimeLimit = std::chrono::minutes(3);

struct PipelineServices {
  // Empty: chat_completion, bounded by the run's time limit. A chat given
  // here is not cut short, but no step starts after the limit.
  ChatFunction chat;
  std::chrono::milliseconds time_limit = kGenerationTimeLimit;
  // Empty: the steps that must be masked lose their pictures and go as text.
  ScreenshotRedactor redactor;
};

inline constexpr std::uint32_t kStepMaxTokens = 1024;
inline constexpr std::size_t kGeneratedTitleMax = 10;

// The whole run refused (a picture for a model that can't read pictures) or
// one output per step that worked and one error text per step that didn't.
// Blocks for every request in turn: run it on the blocking pool.
Result<AiGenerationResult> generate_steps_pipeline(AiConfig config, AiGenerationRequest request,
                                                   const PipelineServices& services = {});

// Each screenshot cropped around its action, title, description and window
// title sanitised.
std::vector<AiStepInput> prepare_steps_for_ai(std::vector<AiStepInput> steps);

// The user prompt of step `n`; `fixed` none: the domain detected from the
// window title.
std::string build_step_prompt(const AiStepInput& step, std::uint64_t n, std::optional<AiDomain> fixed,
                              const std::optional<std::string>& target_app);

// The domain a `domain_mode` text selects: exact, other for any unknown text.
AiDomain domain_from_mode(std::string_view mode);

// The average absolute difference of every 30th byte of two files is above
// 60: the screen changed completely (a window closed or switched).
bool screens_differ_completely(std::string_view before_base64, std::string_view after_base64);

extern const char* const kStepSystemPrompt;

// The parts of a user content list, keys in byte order: a text, and a
// picture (Base64) as a JPEG data URL.
json::OrderedValue text_part(std::string text);
json::OrderedValue image_part(std::string_view image_base64);

}  // namespace sarvik::ai
