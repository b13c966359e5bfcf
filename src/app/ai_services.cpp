#include "app/ai_services.h"

#include <optional>
#include <string>
#include <utility>

namespace sarvik::app {

editor::AiGenerateServices ai_generate_services(Runtime& runtime, ai::ScreenshotRedactor redactor) {
  editor::AiGenerateServices services;
  services.run_blocking = [&runtime](std::function<editor::PipelineOutcome()> job) -> Result<editor::PipelineOutcome> {
    return runtime.spawn_blocking(std::move(job)).get();
  };
  services.pipeline.redactor = std::move(redactor);
  return services;
}

editor::SimplifyServices simplify_services(Runtime& runtime, ai::ScreenshotRedactor redactor) {
  editor::SimplifyServices services;
  services.run_blocking = [&runtime](std::function<editor::ChatOutcome()> job) -> Result<editor::ChatOutcome> {
    return runtime.spawn_blocking(std::move(job)).get();
  };
  services.redactor = std::move(redactor);
  return services;
}

db::AutoEnhance auto_enhance_on(Runtime& runtime, editor::AiGenerateServices services) {
  return [&runtime, services = std::move(services)](db::DbState& db, const std::string& recording_id) {
    (void)runtime.spawn(
        [&db, recording_id, services] { (void)editor::generate_ai_steps(db, recording_id, std::nullopt, services); });
  };
}

}  // namespace sarvik::app
