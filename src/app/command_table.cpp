#include "app/command_table.h"

#include "ai/commands.h"
#include "ai/http.h"
#include "ai/key_test.h"
#include "ai/providers.h"
#include "ai/translate.h"
#include "app/deep_link/auth.h"
#include "app/folders.h"
#include "app/shell_commands.h"
#include "core/paths.h"
#include "db/commands.h"
#include "db/database.h"
#include "db/recording_save.h"
#include "editor/commands.h"
#include "editor/merge.h"
#include "editor/step_data.h"
#include "export/commands.h"
#include "export/skill_reader.h"
#include "recorder/apps/target_windows.h"
#include "recording/finish.h"
#include "recording/recording_commands.h"
#include "redaction/commands.h"
#include "redaction/pattern_check.h"
#include "redaction/upload_copy.h"
#include "settings/commands.h"
#include "voice/commands.h"
#include "voice/mic_capture.h"
#include "voice/voice_buffers.h"
#include "voice/voice_settings.h"

namespace sarvik::app {

namespace {

// The states by the names the commands take them under. A state whose
// subsystem is not in this build yet is pending: binding the subsystem turns
// it into a State<T>.
const State<db::DbState> db{"db"};
const State<recorder::RecordingManager> recording_manager{"recordingManager"};
const State<PendingDeepLink> pending_deep_link{"state"};
const State<voice::VoiceBuffers> voice_buffers{"state"};
const State<voice::VoiceBuffers> voice_buffers_as_buffers{"buffers"};
const State<voice::MicCaptureState> mic_capture{"state"};
const AppParam app;
const SharedAppParam shared_app;

constexpr Runs inline_ = Runs::inline_;
constexpr Runs task = Runs::task;
constexpr Runs reads_files = Runs::reads_files;

// The replay commands take their arguments and drop them.
const auto replay_refused = [](const auto&...) { return refuse_replay(); };

// The key tests with their real time-outs.
Result<std::string> test_api_key(db::DbState& state, const std::string& provider_id, const std::string& api_key) {
  return ai::test_api_key(state, provider_id, api_key);
}
Result<std::string> validate_custom_api(const std::string& base_url, const std::string& api_key,
                                        const std::optional<std::string>& model) {
  return ai::validate_custom_api(base_url, api_key, model);
}

Result<json::Text> list_recordings(db::DbState& state) {
  SARVIK_ASSIGN_OR_RETURN(auto summaries, db::list_recordings(state));
  return json::Text(db::write_recording_summaries(summaries));
}

}  // namespace

// Parameters in reading order: states and the application handle first, then
// the JSON arguments.
std::vector<Command> make_command_table(const CommandServices& services) {
  const Spawner spawn = services.spawn;
  const auto recording = services.recording
                             ? services.recording
                             : std::make_shared<recording::RecordingServices>(
                                   platform::null_platform(), std::make_shared<db::ScreenshotStore>(paths::temp_dir()),
                                   std::filesystem::path());
  const auto voice_jobs = services.voice_jobs ? services.voice_jobs : std::make_shared<voice::VoiceJobs>();
  const auto translation_jobs =
      services.translation_jobs ? services.translation_jobs : std::make_shared<ai::TranslationJobs>();
  // The flag cancel_scan_redact raises and every scan of this table reads.
  const auto scan_cancel = std::make_shared<std::atomic<bool>>(false);
  return {
      command("add_custom_provider", inline_, ai::add_custom_provider, db,
              record("provider", ai::custom_provider_reader), text("apiKey")),
      command("add_step", inline_, editor::add_step, db, text("recordingId"), i32("orderIndex"),
              record("stepData", editor::step_data_reader)),
      command("auto_merge_steps", inline_, editor::auto_merge_steps, db, text("recordingId")),
      command("can_undo_merge", inline_, editor::can_undo_merge, db, text("recordingId")),
      command(
          "cancel_recording", inline_,
          [recording](recorder::RecordingManager& manager, db::DbState& state, const std::string& id) {
            return recording::cancel_recording(*recording, manager, state, id);
          },
          recording_manager, db, text("id")),
      command("cancel_scan_redact", inline_, [scan_cancel] { return cancel_scan_redact(*scan_cancel); }),
      command("check_redaction_patterns", inline_, redaction::check_redaction_patterns, texts("patterns")),
      command("claim_recording", inline_, db::claim_recording, db, text("recordingId"), opt_text("userId")),
      command("crop_step_screenshot", inline_, editor::crop_step_screenshot, db, text("stepId"), text("croppedBase64"),
              boolean("isAfter")),
      command("delete_recording", inline_, db::delete_recording, db, text("id")),
      command("delete_recordings", inline_, db::delete_recordings, db, texts("ids")),
      command("delete_step", inline_, editor::delete_step, db, text("stepId")),
      command("delete_step_screenshot", inline_, editor::delete_step_screenshot, db, text("stepId"),
              boolean("isAfter")),
      command("duplicate_recording", inline_, db::duplicate_recording, db, text("id")),
      command("edit_history_sizes", inline_, editor::edit_history_sizes, db, text("recordingId")),
      command("edit_redo", inline_, editor::edit_redo, db, text("recordingId")),
      command("edit_undo", inline_, editor::edit_undo, db, text("recordingId")),
      command("editor_view_get", inline_, editor::editor_view_get, db, text("recordingId")),
      command("editor_view_set", inline_, editor::editor_view_set, db, text("recordingId"), text("value")),
      command("execute_recording", inline_, replay_refused, app, db, text("recordingId"), boolean("dryRun"),
              opt_u64("stepDelayMs"), opt_text("approvalMode"), opt_bool("approved"), opt_bool("aiFallback")),
      command(
          "export_recording", task,
          [export_ = services.export_](db::DbState& state, AppEvents& events, const std::string& id,
                                       const std::string& format, const std::optional<std::string>& output_path,
                                       const std::optional<std::vector<std::string>>& crop_step_ids,
                                       const std::optional<std::string>& lang) {
            return exporting::invoke_export_recording(events, state, id, format, output_path, crop_step_ids, lang,
                                                      export_);
          },
          db, app, text("id"), text("format"), opt_text("outputPath"), opt_texts("cropStepIds"), opt_text("lang")),
      command(
          "finish_recording", inline_,
          [recording, auto_enhance = services.auto_enhance](recorder::RecordingManager& manager, db::DbState& state,
                                                            const std::string& id) {
            return recording::finish_recording(*recording, manager, state, id, auto_enhance);
          },
          recording_manager, db, text("id")),
      command(
          "generate_ai_steps", task,
          [ai_generate = services.ai_generate](db::DbState& state, const std::string& id,
                                               const std::optional<std::string>& mode) {
            return editor::generate_ai_steps(state, id, mode, ai_generate);
          },
          db, text("recordingId"), opt_text("domainMode")),
      may_resend(command("get_active_recording", inline_, recording::get_active_recording, recording_manager)),
      may_resend(command("get_ai_config", inline_, ai::get_ai_config, db, text("providerId"))),
      may_resend(command("get_appearance_config", inline_, settings::get_appearance_config, db)),
      may_resend(command("get_default_provider", inline_, ai::get_default_provider, db)),
      may_resend(command("get_drives", inline_, [] { return Result<std::vector<FolderEntry>>(get_drives()); })),
      may_resend(command("get_first_ai_config", inline_, ai::get_first_ai_config, db)),
      may_resend(
          command("get_free_channel_available", inline_, [] { return Result<bool>(!ai::builtin_key_pool().empty()); })),
      may_resend(command("get_known_folders", inline_, get_known_folders)),
      polled(command("get_pending_deep_link", inline_, get_pending_deep_link, pending_deep_link)),
      may_resend(
          command("get_recording_translations", inline_, ai::get_recording_translations, db, text("recordingId"))),
      may_resend(command("get_redaction_config", inline_, settings::get_redaction_config, db)),
      may_resend(command("get_replay_audit", inline_, replay_refused, db, opt_text("recordingId"))),
      may_resend(command("get_setting", inline_, settings::get_setting, db, text("key"))),
      may_resend(command("list_custom_providers", inline_, ai::list_custom_providers, db)),
      may_resend(command("list_directory", inline_, list_directory, text("path"))),
      may_resend(command("list_recordings", inline_, list_recordings, db)),
      may_resend(command("list_target_windows", inline_,
                         [recording] {
                           return Result<json::OrderedValue>(
                               recorder::target_windows_json(recorder::list_target_windows(recording->platform)));
                         })),
      command("load_recording", reads_files, editor::load_recording_reply, db, text("id"), opt_bool("screenshotOnly"),
              opt_bool("noPictures")),
      command("load_skill_package", task, exporting::load_skill_package, text("dir")),
      command(
          "mark_screenshot_step", inline_,
          [recording](auto&&... args) {
            return recording::mark_screenshot_step(*recording, std::forward<decltype(args)>(args)...);
          },
          recording_manager, text("id"), text("title"), opt_i32("x"), opt_i32("y"), opt_text("actionType"),
          opt_text("text"), opt_text("screenshotPath"), opt_text("afterScreenshotPath")),
      command("merge_steps", inline_, editor::merge_steps, db, text("recordingId"), texts("stepIds")),
      command(
          "open_external_url", task, [spawn](const std::string& url) { return open_external_url(url, spawn); },
          text("url")),
      command(
          "pause_recording", inline_,
          [recording](recorder::RecordingManager& manager, const std::string& id) {
            return recording::pause_recording(*recording, manager, id);
          },
          recording_manager, text("id")),
      command("preview_replay", inline_, replay_refused, db, text("recordingId")),
      command("push_edit_snapshot", inline_, editor::push_edit_snapshot, db, text("recordingId")),
      command("redact_recording_text", inline_, redaction::redact_recording_text, db, text("recordingId")),
      command("redact_step_screenshot", inline_, redaction::redact_step_screenshot, db, text("stepId"),
              opt_text("field"), i32("x"), i32("y"), i32("w"), i32("h")),
      command(
          "redact_upload_copy", task,
          [scan = services.scan](db::DbState& state, const std::vector<std::string>& texts,
                                 const std::optional<std::string>& image) {
            return redaction::redact_upload_copy(state, scan.platform, texts, image, scan.ocr_limit);
          },
          db, texts("texts"), opt_text("imageBase64")),
      command("remove_ai_config", inline_, ai::remove_ai_config, db, text("providerId")),
      command("remove_custom_provider", inline_, ai::remove_custom_provider, db, text("providerId")),
      command("reorder_steps", inline_, editor::reorder_steps, db, text("recordingId"), texts("stepIds")),
      command("replace_in_steps", inline_, editor::replace_in_steps, db, text("recordingId"), text("search"),
              text("replace")),
      command(
          "resume_recording", inline_,
          [recording](recorder::RecordingManager& manager, const std::string& id) {
            return recording::resume_recording(*recording, manager, id);
          },
          recording_manager, text("id")),
      command(
          "save_recording", inline_,
          [auto_enhance = services.auto_enhance](AppEvents&, db::DbState& state, db::RecordingSave recording) {
            return db::save_recording(state, std::move(recording), auto_enhance);
          },
          app, db, record("recording", db::recording_save_reader)),
      command("save_recording_translations", inline_, ai::save_recording_translations, db, text("recordingId"),
              any_json("translations")),
      command("save_step_screenshot_full", inline_, editor::save_step_screenshot_full, db, text("stepId"),
              text("base64Data")),
      command(
          "scan_redact_screenshots", task,
          [scan = services.scan, scan_cancel](AppEvents& events, db::DbState& state, const std::string& id,
                                              const std::optional<std::string>& mode) {
            return redaction::scan_redact_screenshots(events, state, id, mode, *scan_cancel, scan);
          },
          app, db, text("recordingId"), opt_text("mode")),
      command("set_ai_config", inline_, ai::set_ai_config, db, record("config", ai::ai_config_reader)),
      command("set_appearance_config", inline_, settings::set_appearance_config, db, any_json("config")),
      command("set_current_user", inline_, db::set_current_user, db, text("userId")),
      command("set_default_provider", inline_, ai::set_default_provider, db, text("providerId")),
      command("set_redaction_config", inline_, settings::set_redaction_config, db, any_json("config")),
      command("set_setting", inline_, settings::set_setting, db, text("key"), text("value")),
      command(
          "simplify_steps_ai", task,
          [simplify = services.simplify](db::DbState& state, AppEvents& events, const std::string& id) {
            return editor::simplify_steps_ai(state, events, id, simplify);
          },
          db, app, text("recordingId")),
      command(
          "start_recording", inline_,
          [recording](recorder::RecordingManager& manager, std::optional<bool> record_self,
                      const std::optional<std::string>& target_window) {
            return recording::start_recording(*recording, manager, record_self.value_or(false), target_window);
          },
          recording_manager, opt_bool("recordSelf"), opt_text("targetWindow")),
      command("test_api_key", task, test_api_key, db, text("providerId"), text("apiKey")),
      command(
          "translate_recording", inline_,
          [translation_jobs](db::DbState& state, AppEvents& events, const std::string& id, const std::string& lang) {
            return ai::translate_recording(state, events, *translation_jobs, id, lang);
          },
          db, app, text("recordingId"), text("lang")),
      command("undo_last_merge", inline_, editor::undo_last_merge, db, text("recordingId")),
      command("update_recording_app_name", inline_, db::update_recording_app_name, db, text("id"), text("appName")),
      command("update_recording_title", inline_, editor::update_recording_title, db, text("id"), text("title")),
      command("update_step", inline_, editor::update_step, db, text("stepId"), text("title"), text("description"),
              text("actionType"), text("tip"), opt_bool("isVariable"), opt_text("paramName")),
      command("update_step_crop", inline_, editor::update_step_crop, db, text("stepId"), opt_i32("x"), opt_i32("y"),
              opt_i32("cropW"), opt_i32("cropH")),
      command("upload_step_screenshot", inline_, editor::upload_step_screenshot, db, text("stepId"), text("base64Data"),
              boolean("isAfter"), boolean("isMarked")),
      command("validate_custom_api", task, validate_custom_api, text("baseUrl"), text("apiKey"), opt_text("model")),
      command("voice_append", inline_, voice::voice_append, voice_buffers, text("recordingId"), text("chunkBase64")),
      command(
          "voice_begin", inline_,
          [](recorder::RecordingManager& manager, db::DbState& state, voice::VoiceBuffers& buffers,
             const std::string& recording_id, std::int64_t started_at_ms,
             std::optional<std::uint32_t> sample_rate) -> Result<void> {
            // Audio for no recording would be transcribed into none.
            SARVIK_TRY(recording::recording_known(manager, state, recording_id));
            return voice::voice_begin(buffers, recording_id, started_at_ms, sample_rate);
          },
          recording_manager, db, voice_buffers, text("recordingId"), i64("startedAtMs"), opt_u32("sampleRate")),
      command("voice_cancel", inline_, voice::voice_cancel, voice_buffers, text("recordingId")),
      command("voice_dbg_log", inline_, voice_dbg_log, text("message")),
      command(
          "voice_finish", inline_,
          [voice_jobs](db::DbState& state, const AppHandle& handle, voice::VoiceBuffers& buffers,
                       const std::string& recording_id) {
            return voice::voice_finish(state, handle, buffers, *voice_jobs, recording_id);
          },
          db, shared_app, voice_buffers, text("recordingId")),
      command("voice_get_correction_enabled", inline_, voice::voice_get_correction_enabled, db),
      command("voice_get_hotwords", inline_, voice::voice_get_hotwords, db),
      command("voice_mic_samples", inline_, voice::voice_mic_samples, mic_capture),
      command("voice_mic_set_paused", inline_, voice::voice_mic_set_paused, mic_capture, boolean("paused")),
      command(
          "voice_mic_start", inline_,
          [](AppEvents&, db::DbState&, voice::MicCaptureState& state, voice::VoiceBuffers& buffers,
             const std::string& recording_id) { return voice::voice_mic_start(state, buffers, recording_id); },
          app, db, mic_capture, voice_buffers_as_buffers, text("recordingId")),
      command("voice_mic_stop", inline_, voice::voice_mic_stop, mic_capture),
      command("voice_set_correction_enabled", inline_, voice::voice_set_correction_enabled, db, boolean("enabled")),
      command("voice_set_hotwords", inline_, voice::voice_set_hotwords, db, texts("words")),
  };
}

}  // namespace sarvik::app
