#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>

#include "app/deep_link/auth.h"
#include "app/shell_commands.h"
#include "call.h"
#include "core/json_write.h"
#include "db/database.h"
#include "editor/step_data.h"
#include "platform/platform.h"
#include "platform/system_clock.h"
#include "recorder/recordings.h"
#include "recording/session_fixture.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"
#include "voice/mic_capture.h"
#include "voice/voice_buffers.h"

namespace sarvik::app {
namespace {

using testing::call;
using testing::parse;

class CommandTableTest : public ::testing::Test {
 protected:
  CommandTableTest() : runtime_(2) {
    auto connection = db::open_shared_connection(tmp_ / "sarvik.db");
    EXPECT_TRUE(connection.ok()) << connection.error();
    states_.manage(
        std::make_shared<db::DbState>(std::move(connection).value(), sarvik::testing::temp_screenshot_store()));
    states_.manage(std::make_shared<PendingDeepLink>());
    states_.manage(std::make_shared<recorder::RecordingManager>());
    states_.manage(std::make_shared<voice::VoiceBuffers>());
    states_.manage(std::make_shared<voice::MicCaptureState>(platform::null_platform().audio,
                                                            std::make_shared<platform::SystemClock>()));
    CommandServices services;
    services.spawn = [](const std::vector<std::string>&) -> Result<void> { return {}; };
    // A recording starts only where input can be read: the simulated world's.
    services.recording =
        std::make_shared<recording::RecordingServices>(sim_.platform(), sarvik::testing::temp_screenshot_store(), "");
    dispatcher_ = std::make_unique<Dispatcher>(make_command_table(services), states_, runtime_);
  }
  ~CommandTableTest() override {
    dispatcher_.reset();
    runtime_.shutdown();
  }

  Dispatcher& dispatcher() { return *dispatcher_; }

  sarvik::testing::TempDir tmp_;
  // Finishing, cancelling and deleting sweep the screenshot folder: the test's own.
  sarvik::testing::ScopedEnv data_home_{"XDG_DATA_HOME", (tmp_ / "data").string()};
  platform::SimPlatform sim_ = recording::testing::sim_on_real_clock();
  StateRegistry states_;
  Runtime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

std::string missing_key(const std::string& name, const std::string& key) {
  return "invalid args `" + key + "` for command `" + name + "`: command " + name + " missing required key " + key;
}

// Every command with the first argument it cannot do without ("" when all
// its arguments are optional).
struct Row {
  const char* name;
  const char* first_required;
};
const Row kCommands[] = {
    {"add_custom_provider", "provider"},
    {"add_step", "recordingId"},
    {"auto_merge_steps", "recordingId"},
    {"can_undo_merge", "recordingId"},
    {"cancel_recording", "id"},
    {"cancel_scan_redact", ""},
    {"check_redaction_patterns", "patterns"},
    {"claim_recording", "recordingId"},
    {"crop_step_screenshot", "stepId"},
    {"delete_recording", "id"},
    {"delete_recordings", "ids"},
    {"delete_step", "stepId"},
    {"delete_step_screenshot", "stepId"},
    {"duplicate_recording", "id"},
    {"edit_history_sizes", "recordingId"},
    {"edit_redo", "recordingId"},
    {"edit_undo", "recordingId"},
    {"editor_view_get", "recordingId"},
    {"editor_view_set", "recordingId"},
    {"execute_recording", "recordingId"},
    {"export_recording", "id"},
    {"finish_recording", "id"},
    {"generate_ai_steps", "recordingId"},
    {"get_active_recording", ""},
    {"get_ai_config", "providerId"},
    {"get_appearance_config", ""},
    {"get_default_provider", ""},
    {"get_drives", ""},
    {"get_first_ai_config", ""},
    {"get_free_channel_available", ""},
    {"get_known_folders", ""},
    {"get_pending_deep_link", ""},
    {"get_recording_translations", "recordingId"},
    {"get_redaction_config", ""},
    {"get_replay_audit", ""},
    {"get_setting", "key"},
    {"list_custom_providers", ""},
    {"list_directory", "path"},
    {"list_recordings", ""},
    {"list_target_windows", ""},
    {"load_recording", "id"},
    {"load_skill_package", "dir"},
    {"mark_screenshot_step", "id"},
    {"merge_steps", "recordingId"},
    {"open_external_url", "url"},
    {"pause_recording", "id"},
    {"preview_replay", "recordingId"},
    {"push_edit_snapshot", "recordingId"},
    {"redact_recording_text", "recordingId"},
    {"redact_step_screenshot", "stepId"},
    {"redact_upload_copy", "texts"},
    {"remove_ai_config", "providerId"},
    {"remove_custom_provider", "providerId"},
    {"reorder_steps", "recordingId"},
    {"replace_in_steps", "recordingId"},
    {"resume_recording", "id"},
    {"save_recording", "recording"},
    {"save_recording_translations", "recordingId"},
    {"save_step_screenshot_full", "stepId"},
    {"scan_redact_screenshots", "recordingId"},
    {"set_ai_config", "config"},
    {"set_appearance_config", "config"},
    {"set_current_user", "userId"},
    {"set_default_provider", "providerId"},
    {"set_redaction_config", "config"},
    {"set_setting", "key"},
    {"simplify_steps_ai", "recordingId"},
    {"start_recording", ""},
    {"test_api_key", "providerId"},
    {"translate_recording", "recordingId"},
    {"undo_last_merge", "recordingId"},
    {"update_recording_app_name", "id"},
    {"update_recording_title", "id"},
    {"update_step", "stepId"},
    {"update_step_crop", "stepId"},
    {"upload_step_screenshot", "stepId"},
    {"validate_custom_api", "baseUrl"},
    {"voice_append", "recordingId"},
    {"voice_begin", "recordingId"},
    {"voice_cancel", "recordingId"},
    {"voice_dbg_log", "message"},
    {"voice_finish", "recordingId"},
    {"voice_get_correction_enabled", ""},
    {"voice_get_hotwords", ""},
    {"voice_mic_samples", ""},
    {"voice_mic_set_paused", "paused"},
    {"voice_mic_start", "recordingId"},
    {"voice_mic_stop", ""},
    {"voice_set_correction_enabled", "enabled"},
    {"voice_set_hotwords", "words"},
};

const std::set<std::string> kTaskCommands = {
    "export_recording",   "generate_ai_steps", "simplify_steps_ai",   "scan_redact_screenshots", "open_external_url",
    "redact_upload_copy", "test_api_key",      "validate_custom_api", "load_skill_package"};

// The commands whose subsystem is not bound yet. Binding one removes it here.
const std::set<std::string> kUnbound = {};

TEST_F(CommandTableTest, TableHoldsTheNinetyCommandsAndTheirModes) {
  std::set<std::string> names, unbound;
  for (const auto& row : dispatcher().table()) {
    names.insert(std::string(row.name));
    EXPECT_EQ(row.runs == Runs::task, kTaskCommands.count(std::string(row.name)) == 1) << row.name;
    if (!row.bound) unbound.insert(std::string(row.name));
  }
  std::set<std::string> want;
  for (const auto& c : kCommands) want.insert(c.name);
  EXPECT_EQ(dispatcher().table().size(), 90u);
  EXPECT_EQ(names, want);
  EXPECT_EQ(unbound, kUnbound);
}

// A client sends a call again only when the table says it changes nothing.
TEST_F(CommandTableTest, ReadsAloneAreMarkedToBeSentAgain) {
  const auto marked = resendable_commands(dispatcher().table());
  for (const char* read : {"get_setting", "list_recordings", "get_active_recording", "list_directory"})
    EXPECT_EQ(marked.count(read), 1u) << read;
  // Taking the pending link empties it: sent twice, the second call loses it.
  for (const char* change :
       {"get_pending_deep_link", "delete_recordings", "export_recording", "set_setting", "save_recording"})
    EXPECT_EQ(marked.count(change), 0u) << change;
}

// The page calls the pending sign-in every 2 s; no other call is asked again
// on its own, so no other may share a kept connection without being a read.
TEST_F(CommandTableTest, ThePendingSignInAloneIsPolled) {
  EXPECT_EQ(polled_commands(dispatcher().table()), (std::set<std::string, std::less<>>{"get_pending_deep_link"}));
}

TEST_F(CommandTableTest, EmptyPayloadAsksForTheFirstRequiredArgument) {
  for (const auto& c : kCommands) {
    const auto answer = call(dispatcher(), c.name);
    if (*c.first_required) {
      EXPECT_EQ(answer.error(), missing_key(c.name, c.first_required)) << c.name;
    } else if (kUnbound.count(c.name)) {
      EXPECT_EQ(answer.error(), "command `" + std::string(c.name) + "` is not available in this build");
    } else {
      // Bodies that need nothing: they ran and answered with their own result.
      EXPECT_EQ(answer.error().find("invalid args"), std::string::npos) << c.name << ": " << answer.error();
    }
  }
  EXPECT_EQ(call(dispatcher(), "get_replay_audit").error(), kReplayRefusalText);
  EXPECT_EQ(call(dispatcher(), "cancel_scan_redact").value, nullptr);
  EXPECT_TRUE(call(dispatcher(), "get_drives").value.is_array());
}

TEST_F(CommandTableTest, NamesMatchExactly) {
  for (const char* name : {"Add_step", "add_step ", "add-step", "ADD_STEP", "", "add"}) {
    bool handled = true;
    auto sent = testing::send(dispatcher(), name, json::Value::object(), &handled);
    const auto answer = testing::wait(sent);
    EXPECT_FALSE(handled) << name;
    EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
  }
}

TEST_F(CommandTableTest, IntegerArgumentsTakeOnlyIntegersInRange) {
  const auto add_step = [&](const char* order_index) {
    return call(dispatcher(), "add_step",
                parse((std::string(R"({"recordingId":"r","orderIndex":)") + order_index +
                       R"(,"stepData":[0,1,"t","d","click","","p"]})")
                          .c_str()));
  };
  const std::string prefix = "invalid args `orderIndex` for command `add_step`: ";
  EXPECT_EQ(add_step("3.0").error(), prefix + "invalid type: floating point `3.0`, expected i32");
  EXPECT_EQ(add_step("\"3\"").error(), prefix + "invalid type: string \"3\", expected i32");
  EXPECT_EQ(add_step("2147483648").error(), prefix + "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(add_step("null").error(), prefix + "invalid type: null, expected i32");
  // Read and accepted: the body runs and refuses the unknown recording.
  EXPECT_EQ(add_step("0").error(), "FOREIGN KEY constraint failed");
  EXPECT_EQ(add_step("-1").error(), "invalid orderIndex -1: must not be negative");

  // An unsigned kind refuses a negative delay before the replay refusal.
  EXPECT_EQ(
      call(dispatcher(), "execute_recording", parse(R"({"recordingId":"r","dryRun":true,"stepDelayMs":-1})")).error(),
      "invalid args `stepDelayMs` for command `execute_recording`: invalid value: integer `-1`, expected u64");
}

TEST_F(CommandTableTest, RecordArgumentsReadAsObjectOrArray) {
  const auto step_object = parse(R"({"order_index":1,"step_number":2,"title":"t","description":"d",
      "action_type":"click","tip":"","screenshot_path":"p","window_title":"w"})");
  const auto step_array = parse(R"([1,2,"t","d","click","","p","w"])");
  EXPECT_EQ(*editor::step_data_reader().read(step_object), *editor::step_data_reader().read(step_array));
  for (const auto& step : {step_object, step_array}) {
    json::Value payload = {{"recordingId", "r"}, {"orderIndex", 0}, {"stepData", step}};
    EXPECT_EQ(call(dispatcher(), "add_step", payload).error(), "FOREIGN KEY constraint failed");
  }
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  } cases[] = {
      {"add_step", R"({"recordingId":"r","orderIndex":0,"stepData":{"order_index":0,"step_number":1}})",
       "invalid args `stepData` for command `add_step`: missing field `title`"},
      {"add_step", R"({"recordingId":"r","orderIndex":0,"stepData":"s"})",
       "invalid args `stepData` for command `add_step`: invalid type: string \"s\", expected struct StepData"},
      {"set_ai_config", R"({"config":[["a","b","c","d"]]})",
       "invalid args `config` for command `set_ai_config`: invalid length 1, expected struct AiConfig with 2 elements"},
      {"add_custom_provider", R"({"provider":["a","b","c"],"apiKey":"k"})",
       "invalid args `provider` for command `add_custom_provider`: invalid length 3, expected struct CustomProvider "
       "with 4 elements"},
      {"add_custom_provider", R"({"provider":["a","b","c",[]]})",
       "invalid args `apiKey` for command `add_custom_provider`: command add_custom_provider missing required key "
       "apiKey"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(dispatcher(), c.command, parse(c.payload)).error(), c.error) << c.payload;
}

TEST_F(CommandTableTest, ProviderSettingsAnswerInTheRecordForms) {
  ASSERT_TRUE(call(dispatcher(), "set_ai_config", parse(R"({"config":[["p","名","https://u/v1","m"],"sk-1"]})")).ok);
  EXPECT_EQ(json::write(call(dispatcher(), "get_ai_config", parse(R"({"providerId":"p"})")).value),
            R"({"provider":{"id":"p","name":"名","base_url":"https://u/v1","model":"m"},"api_key":"sk-1"})");
  EXPECT_EQ(call(dispatcher(), "get_ai_config", parse(R"({"providerId":"none"})")).value, nullptr);
  EXPECT_EQ(call(dispatcher(), "get_default_provider").value, "sarvik-free");
  ASSERT_TRUE(call(dispatcher(), "add_custom_provider",
                   parse(R"({"provider":{"id":"c","name":"C","base_url":"u","models":["x"],"extra":1},"apiKey":""})"))
                  .ok);
  EXPECT_EQ(json::write(call(dispatcher(), "list_custom_providers").value),
            R"([{"id":"c","name":"C","base_url":"u","models":["x"]}])");
  EXPECT_EQ(call(dispatcher(), "get_first_ai_config").value["provider"]["id"], "p");
}

TEST_F(CommandTableTest, RecordingSavedAsObjectOrArrayIsListed) {
  const char* step = R"([0,1,"点击","","click","","/s.jpg",null,null,null,null,"",null,5,"w","","","left"])";
  const std::string as_array = std::string(R"({"recording":["rec-a","同一标题","app",null,[)") + step + "]]}";
  const char* as_object = R"({"recording":{"id":"rec-b","title":"同一标题","app_name":"app","steps":[]}})";
  ASSERT_EQ(call(dispatcher(), "save_recording", parse(as_array.c_str())).error(), "");
  ASSERT_EQ(call(dispatcher(), "save_recording", parse(as_object)).error(), "");
  const auto listed = call(dispatcher(), "list_recordings");
  ASSERT_TRUE(listed.ok) << listed.error();
  ASSERT_EQ(listed.value.size(), 2u);
  std::set<std::string> titles;
  for (const auto& row : listed.value) titles.insert(row["title"].get<std::string>());
  EXPECT_EQ(titles, (std::set<std::string>{"同一标题", "同一标题（副本）"}));
  EXPECT_EQ(call(dispatcher(), "save_recording", parse(R"({"recording":null})")).error(),
            "invalid args `recording` for command `save_recording`: invalid type: null, expected struct "
            "RecordingSave");
  EXPECT_EQ(call(dispatcher(), "delete_recordings", parse(R"({"ids":["rec-a","rec-b","none"]})")).value, 2);
}

TEST_F(CommandTableTest, OptionalMeansAbsentOrNull) {
  // Read as absent: the body runs and names the step that is not there.
  EXPECT_EQ(
      call(dispatcher(), "update_step_crop", parse(R"({"stepId":"s","x":null,"y":null,"cropW":null,"cropH":null})"))
          .error(),
      "Step not found: s");
  EXPECT_EQ(call(dispatcher(), "update_step_crop", parse(R"({"stepId":"s","cropH":"1"})")).error(),
            "invalid args `cropH` for command `update_step_crop`: invalid type: string \"1\", expected i32");
  // A JSON value argument takes null as a value; only its absence is refused.
  EXPECT_EQ(
      call(dispatcher(), "save_recording_translations", parse(R"({"recordingId":"r","translations":null})")).error(),
      "译文必须是 JSON 对象");
  EXPECT_EQ(call(dispatcher(), "save_recording_translations", parse(R"({"recordingId":"r"})")).error(),
            missing_key("save_recording_translations", "translations"));
  EXPECT_EQ(call(dispatcher(), "push_edit_snapshot", parse(R"({"recording_id":"r"})")).error(),
            missing_key("push_edit_snapshot", "recordingId"));
  EXPECT_EQ(call(dispatcher(), "delete_recordings", parse(R"({"ids":["a",1]})")).error(),
            "invalid args `ids` for command `delete_recordings`: invalid type: integer `1`, expected a string");
}

TEST_F(CommandTableTest, DeepArgumentsAreRefusedBeforeTheyAreCopied) {
  // 30,000 levels ran the command thread off its stack.
  const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const struct {
    std::string command, key, others;
  } cases[] = {
      {"set_appearance_config", "config", ""},
      {"set_redaction_config", "config", ""},
      {"save_recording_translations", "translations", R"("recordingId":"r",)"},
  };
  for (const auto& c : cases) {
    const auto args = [&](std::size_t levels) {
      return json::Value::parse("{" + c.others + "\"" + c.key + "\":" + nested(levels) + "}");
    };
    EXPECT_EQ(call(dispatcher(), c.command, args(30000)).error(),
              "invalid args `" + c.key + "` for command `" + c.command + "`: recursion limit exceeded");
    // At the limit the body runs and gives its own answer.
    EXPECT_EQ(call(dispatcher(), c.command, args(json::kMaxDepth)).error().find("recursion limit"), std::string::npos)
        << c.command;
  }
}

TEST_F(CommandTableTest, RawBytesPayloadIsRefusedWhereAnArgumentIsRead) {
  EXPECT_EQ(call(dispatcher(), "preview_replay", RawBytes{"\x01\x02"}).error(),
            "invalid args `recordingId` for command `preview_replay`: command preview_replay expected a value for key "
            "recordingId but the IPC call used a bytes payload");
  EXPECT_EQ(call(dispatcher(), "get_replay_audit", RawBytes{"x"}).error(),
            "invalid args `recordingId` for command `get_replay_audit`: command get_replay_audit expected a value for "
            "key recordingId but the IPC call used a bytes payload");
  EXPECT_TRUE(call(dispatcher(), "get_drives", RawBytes{"x"}).ok);
}

TEST_F(CommandTableTest, ReplayCommandsRefuseOnceTheirArgumentsRead) {
  EXPECT_EQ(call(dispatcher(), "execute_recording", parse(R"({"recordingId":"r"})")).error(),
            missing_key("execute_recording", "dryRun"));
  EXPECT_EQ(call(dispatcher(), "execute_recording", parse(R"({"recordingId":"r","dryRun":"yes"})")).error(),
            "invalid args `dryRun` for command `execute_recording`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(call(dispatcher(), "execute_recording",
                 parse(R"({"recordingId":"r","dryRun":false,"stepDelayMs":5,"approvalMode":null,"approved":true})"))
                .error(),
            kReplayRefusalText);
  EXPECT_EQ(call(dispatcher(), "preview_replay", parse(R"({"recordingId":"r"})")).error(), kReplayRefusalText);
  EXPECT_EQ(call(dispatcher(), "get_replay_audit", parse(R"({"recordingId":"r"})")).error(), kReplayRefusalText);
}

TEST_F(CommandTableTest, PendingDeepLinkIsTakenOnce) {
  auto* pending = states_.find<PendingDeepLink>();
  ASSERT_TRUE(pending->store({"tok", "7", "a@b.c", std::nullopt, "bio", std::nullopt}).ok());
  const auto first = call(dispatcher(), "get_pending_deep_link");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(json::write(first.value),
            R"({"avatar":null,"bio":"bio","display_name":null,"email":"a@b.c","id":"7","token":"tok"})");
  EXPECT_EQ(call(dispatcher(), "get_pending_deep_link").value, nullptr);
}

TEST_F(CommandTableTest, RecordingRunsFromStartToStoredRecording) {
  const auto started = call(dispatcher(), "start_recording", parse(R"({"recordSelf":false,"targetWindow":"  "})"));
  ASSERT_TRUE(started.ok) << started.error();
  const std::string id = started.value.get<std::string>();
  EXPECT_EQ(json::write(call(dispatcher(), "get_active_recording").value),
            R"({"id":")" + id + R"(","is_paused":false})");
  EXPECT_EQ(call(dispatcher(), "start_recording").value, id);
  const json::Value mark = {{"id", id}, {"title", "标记"}, {"x", 5}, {"y", nullptr}, {"text", "说明"}};
  EXPECT_EQ(call(dispatcher(), "mark_screenshot_step", mark).value, nullptr);
  const json::Value by_id = {{"id", id}};
  EXPECT_EQ(call(dispatcher(), "pause_recording", by_id).value, nullptr);
  EXPECT_EQ(call(dispatcher(), "pause_recording", by_id).error(), "Cannot pause recording from state Paused");
  EXPECT_EQ(call(dispatcher(), "resume_recording", by_id).value, nullptr);
  EXPECT_EQ(call(dispatcher(), "finish_recording", by_id).value, nullptr);
  EXPECT_EQ(call(dispatcher(), "get_active_recording").value, nullptr);
  EXPECT_EQ(call(dispatcher(), "cancel_recording", by_id).error(), "Recording " + id + " not found");

  const auto loaded = call(dispatcher(), "load_recording", by_id);
  ASSERT_TRUE(loaded.ok) << loaded.error();
  ASSERT_EQ(loaded.value["steps"].size(), 1u);
  EXPECT_EQ(loaded.value["steps"][0]["title"], "标记");
  EXPECT_EQ(loaded.value["steps"][0]["x"], 5);
  EXPECT_EQ(loaded.value["steps"][0]["description"], "说明");
  EXPECT_TRUE(call(dispatcher(), "list_target_windows").value.is_array());
}

TEST_F(CommandTableTest, VoiceChunksGoIntoTheManagedBuffers) {
  const json::Value id = {{"recordingId", "r"}};
  EXPECT_EQ(call(dispatcher(), "voice_begin", parse(R"({"recordingId":"r","startedAtMs":5})")).error(),
            "Recording r not found");
  ASSERT_EQ(
      call(dispatcher(), "save_recording", parse(R"({"recording":{"id":"r","title":"t","app_name":"","steps":[]}})"))
          .error(),
      "");
  EXPECT_EQ(call(dispatcher(), "voice_append", parse(R"({"recordingId":"r","chunkBase64":"AAE="})")).error(),
            "voice buffer not found (did you call voice_begin?)");
  EXPECT_EQ(call(dispatcher(), "voice_begin", parse(R"({"recordingId":"r","startedAtMs":5,"sampleRate":0})")).error(),
            "voice sample rate 0 out of range (8000-192000)");
  EXPECT_EQ(call(dispatcher(), "voice_begin", parse(R"({"recordingId":"r","startedAtMs":-5,"sampleRate":null})")).value,
            nullptr);
  EXPECT_EQ(call(dispatcher(), "voice_append", parse(R"({"recordingId":"r","chunkBase64":"AAE="})")).value, nullptr);
  {
    auto buffers = states_.find<voice::VoiceBuffers>()->lock();
    const auto& buffer = (*buffers)->at("r");
    EXPECT_EQ(buffer.started_at_ms, -5);
    EXPECT_EQ(buffer.sample_rate, 16000u);
    EXPECT_EQ(buffer.pcm, (std::vector<std::uint8_t>{0, 1}));
  }
  EXPECT_EQ(call(dispatcher(), "voice_cancel", id).value, nullptr);
  EXPECT_EQ(call(dispatcher(), "voice_cancel", id).value, nullptr);
  EXPECT_TRUE((*states_.find<voice::VoiceBuffers>()->lock())->empty());
  EXPECT_EQ(call(dispatcher(), "voice_begin", parse(R"({"recordingId":"r","startedAtMs":1,"sampleRate":-1})")).error(),
            "invalid args `sampleRate` for command `voice_begin`: invalid value: integer `-1`, expected u32");
}

TEST_F(CommandTableTest, VoiceSettingsRoundTripThroughTheTable) {
  EXPECT_EQ(call(dispatcher(), "voice_set_hotwords", parse(R"({"words":[" 复制 ","","粘贴"]})")).value, nullptr);
  EXPECT_EQ(call(dispatcher(), "voice_get_hotwords").value.dump(), R"(["复制","粘贴"])");
  EXPECT_EQ(call(dispatcher(), "voice_get_correction_enabled").value, true);
  EXPECT_EQ(call(dispatcher(), "voice_set_correction_enabled", parse(R"({"enabled":false})")).value, nullptr);
  EXPECT_EQ(call(dispatcher(), "voice_get_correction_enabled").value, false);
}

TEST(CommandTable, MissingStateIsNamedBeforeAnyArgumentIsRead) {
  StateRegistry empty;
  Runtime runtime(1);
  {
    Dispatcher dispatcher(make_command_table(), empty, runtime);
    EXPECT_EQ(call(dispatcher, "get_pending_deep_link").error(),
              "state not managed for field `state` on command `get_pending_deep_link`. You must call `.manage()` "
              "before using this command");
    EXPECT_EQ(call(dispatcher, "delete_recording").error(),
              "state not managed for field `db` on command `delete_recording`. You must call `.manage()` before "
              "using this command");
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace sarvik::app
