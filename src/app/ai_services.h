#pragma once
// The step generation as the application runs it: its blocking jobs on the
// runtime's blocking pool, and the automatic enhancement a save starts, both
// owned by whoever owns the runtime and handed down through CommandServices.

#include "ai/pipeline.h"
#include "core/runtime.h"
#include "db/commands.h"
#include "editor/ai_generate.h"

namespace sarvik::app {

// The pipeline runs on `runtime`'s blocking pool with `redactor` masking the
// screenshots. `runtime` must outlive every command that uses the result.
editor::AiGenerateServices ai_generate_services(Runtime& runtime, ai::ScreenshotRedactor redactor);

// Each call spawns one generate_ai_steps run (no domain mode) on `runtime`'s
// workers and returns at once; its outcome is dropped. `runtime` and the
// DbState handed to each call must outlive the runs (the runtime's shutdown
// finishes them).
db::AutoEnhance auto_enhance_on(Runtime& runtime, editor::AiGenerateServices services);

}  // namespace sarvik::app
