#pragma once
// Database services over a connection the caller already holds (the shared
// connection under its lock, or a job connection): saving a recording,
// claiming it, its translations column, the title rule, copying and removing
// screenshot files, and deleting a recording's data. None of them locks.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "db/connection.h"
#include "db/recording_save.h"
#include "db/screenshot_store.h"

namespace sarvik::db {

// The owner of a recording made while nobody was signed in.
inline constexpr const char* kLocalUser = "__local__";
inline constexpr std::size_t kTitleMaxChars = 30;

// Nothing when the recording is stored; else "Recording not found: <id>", or
// the database's error when it cannot be asked.
Result<void> recording_exists(Connection& conn, const std::string& recording_id);

// One transaction: the recordings row, then one steps row per step with a new
// id. Errors "BEGIN: ", "Insert recording failed: ", "Insert step failed: ",
// "COMMIT: " followed by SQLite's message; nothing is stored on failure.
Result<void> save_recording_to_db(Connection& conn, const RecordingSave& recording);

// Moves a recording still owned by "__local__" to `user_id`; true when it
// moved. An empty or "__local__" user never touches the database.
Result<bool> claim_recording_for_user(Connection& conn, const std::string& recording_id, const std::string& user_id);

// The translations text, or nothing when NULL or empty; an unknown id is the
// error "read translations failed: Query returned no rows".
Result<std::optional<std::string>> read_translations(Connection& conn, const std::string& recording_id);
// Replaces the translations text; "recording <id> not found" for an unknown id.
Result<void> write_translations(Connection& conn, const std::string& recording_id, const std::string& translations);

// The signed-in user from the `current_user` setting; nothing when unset,
// empty or unreadable.
std::optional<std::string> read_current_user(Connection& conn);

// At most 30 characters, never ending with "（".
std::string clip_title(std::string_view title);

// `title` without trailing copy suffixes and trailing whitespace, clipped,
// plus the first free copy suffix when a recording of any owner has it.
std::string find_unique_title(Connection& conn, std::string_view title);

// Copies the editor view of `source_id` to `new_id`, re-keying its per-step
// members by the pairs (old step id, new step id). Failures are swallowed.
void copy_editor_view(Connection& conn, const std::string& source_id, const std::string& new_id,
                      const std::vector<std::pair<std::string, std::string>>& step_pairs);

// Deletes the recording, its steps, undo entries and merge snapshots in one
// transaction, then removes the store's pictures no one names any more
// (`remove_unnamed_screenshots`). True when a recording row was deleted.
Result<bool> delete_recording_data(Connection& conn, const ScreenshotStore& store, const std::string& recording_id);
// The deletion without the sweep, for a caller that deletes several and
// sweeps once: adds the paths its steps named to `pictures`. On a full disk
// the recording's own pictures in `store` go first, to make room for it.
Result<bool> delete_recording_rows(Connection& conn, const ScreenshotStore& store, const std::string& recording_id,
                                   std::vector<std::string>& pictures);

}  // namespace sarvik::db
