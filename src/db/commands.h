#pragma once
// The bodies of the recording commands.
//
// Convention: each body takes the shared state and its typed arguments and
// returns a typed Result: the reply value, or the error text the command
// answers. Result<void> answers null. Each body locks DbState itself (a
// poisoned lock answers "poisoned lock: another task failed inside").

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "db/database.h"
#include "db/recording_save.h"

namespace sarvik::db {

// Starts the model-based step generation (generate_ai_steps with no domain
// mode) for a saved recording in the background and returns at once; its
// outcome is dropped. The application owns it and hands it to the save.
using AutoEnhance = std::function<void(DbState& db, const std::string& recording_id)>;

// Stores the recording under a unique title; then, when the `ai_auto_enhance`
// setting is "1" or "true" and the recording is not generated yet, calls
// `auto_enhance` (when given) after the lock is released.
Result<void> save_recording(DbState& db, RecordingSave recording, const AutoEnhance& auto_enhance = {});

// The after-recording pass of every path that stores a recording: calls
// `auto_enhance` (when given) when the `ai_auto_enhance` setting is "1" or
// "true" and the recording is not generated yet. Takes the lock itself, so
// the caller must not hold it; a failed read starts nothing.
void start_auto_enhance(DbState& db, const std::string& recording_id, const AutoEnhance& auto_enhance);

// The current owner's recordings, newest first.
Result<std::vector<RecordingSummary>> list_recordings(DbState& db);

// `user_id` when given, not empty and not "__local__", else the signed-in user.
Result<bool> claim_recording(DbState& db, const std::string& recording_id, const std::optional<std::string>& user_id);

Result<void> set_current_user(DbState& db, const std::string& user_id);

Result<void> update_recording_app_name(DbState& db, const std::string& id, const std::string& app_name);

// The new recording's id.
Result<std::string> duplicate_recording(DbState& db, const std::string& id);

Result<void> delete_recording(DbState& db, const std::string& id);

// How many of `ids` named a recording that was deleted; the first error stops.
Result<std::uint32_t> delete_recordings(DbState& db, const std::vector<std::string>& ids);

// The text of `text` as a double-quoted, escaped string for a log line.
std::string quote_for_log(std::string_view text);

}  // namespace sarvik::db
