#pragma once
// The 89 commands of the page.

#include <memory>
#include <vector>

#include "ai/translate.h"
#include "app/command.h"
#include "app/opener.h"
#include "db/commands.h"
#include "editor/ai_generate.h"
#include "editor/simplify.h"
#include "export/commands.h"
#include "recording/recording_commands.h"
#include "redaction/commands.h"
#include "voice/transcription_job.h"

namespace sarvik::app {

// What the shell's own bodies need from outside.
struct CommandServices {
  Spawner spawn = spawn_detached;
  // The recorder's platform and input observer; none: a platform whose every
  // capability answers "not available".
  std::shared_ptr<recorder::RecordingServices> recording;
  // The step generation's blocking pool and screenshot redactor; empty: the
  // job runs on the task's own thread and pictures that need masking are dropped.
  editor::AiGenerateServices ai_generate;
  // The narration transcription jobs, which the shell shuts down at exit;
  // none: jobs of the table's own, without a screenshot redactor.
  std::shared_ptr<voice::VoiceJobs> voice_jobs;
  // The screenshot scan's blocking pool and OCR; empty: the scan runs on the
  // task's own thread with a platform that recognises nothing. The masked
  // copy of a publication recognises its pictures with the same OCR.
  redaction::ScanServices scan;
  // The simplification's blocking pool and screenshot redactor; empty: the
  // chat runs on the task's own thread and masked requests go text-only.
  editor::SimplifyServices simplify;
  // What a save with automatic enhancement on starts; empty: nothing.
  db::AutoEnhance auto_enhance;
  // The running translations, stopped by the owner before the application's
  // events go; none: the table keeps its own, stopped when the table goes.
  std::shared_ptr<ai::TranslationJobs> translation_jobs;
  // The export's OCR (masking), writers and clock; empty: a platform that
  // recognises nothing, so every screenshot of a masked export is masked whole.
  exporting::ExportServices export_;
};

std::vector<Command> make_command_table(const CommandServices& services = {});

}  // namespace sarvik::app
