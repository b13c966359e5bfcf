#pragma once
// The model jobs as the application runs them: their blocking work on the
// runtime's blocking pool, and the automatic enhancement a save starts, all
// owned by whoever owns the runtime and handed down through CommandServices.

#include "ai/pipeline.h"
#include "core/runtime.h"
#include "db/commands.h"
#include "editor/ai_generate.h"
#include "editor/simplify.h"

namespace sarvik::app {

// The pipeline runs on `runtime`'s blocking pool with `redactor` masking the
// screenshots. `runtime` must outlive every command that uses the result.
editor::AiGenerateServices ai_generate_services(Runtime& runtime, ai::ScreenshotRedactor redactor);

// The simplification's chat on `runtime`'s blocking pool, with `redactor`
// masking its pictures while the redaction switch is on.
editor::SimplifyServices simplify_services(Runtime& runtime, ai::ScreenshotRedactor redactor);

// Each call spawns one generate_ai_steps run (no domain mode) on `runtime`'s
// workers and returns at once; its outcome is dropped. `runtime` and the
// DbState handed to each call must outlive the runs (the runtime's shutdown
// finishes them).
db::AutoEnhance auto_enhance_on(Runtime& runtime, editor::AiGenerateServices services);

}  // namespace sarvik::app
