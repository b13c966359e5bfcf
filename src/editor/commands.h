#pragma once
// The bodies of the step editor's commands. Each takes the shared state and
// its typed arguments, locks DbState for its whole run (a poisoned lock
// answers "poisoned lock: another task failed inside") and returns the reply
// value or the error text. Result<void> answers null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "core/paths.h"
#include "core/result.h"
#include "db/database.h"
#include "editor/replies.h"
#include "editor/step_data.h"

namespace sarvik::editor {

// Records reach the reply through these.
void to_json(json::OrderedValue& out, const RecordingWithSteps& value);
void to_json(json::OrderedValue& out, const StepDto& value);
void to_json(json::OrderedValue& out, const ReplaceResult& value);
void to_json(json::OrderedValue& out, const EditHistorySizes& value);

// A screenshot file bigger than this is answered as null rather than held in
// memory and sent to the page.
inline constexpr std::uintmax_t kMaxScreenshotBytes = paths::kMaxStoredPictureBytes;

// Standard Base64 of a stored picture's whole contents; none for an empty
// path, a missing, unreadable or oversized file, anything but a regular file,
// and any file outside the program's data folder: the paths come from rows
// the page can write, and must not let it read the user's other files.
std::optional<std::string> read_step_image_base64(const std::string& path);

// The rows are read under the database lock, the pictures after it is gone.
Result<RecordingWithSteps> load_recording(db::DbState& db, const std::string& id);
// load_recording as the command's reply text, the same bytes as the written
// RecordingWithSteps, handed out a picture at a time: each is read and
// encoded only when the text reaches it.
// With `screenshot_only` the before and after pictures are left out (null):
// the editor shows neither, and they were two thirds of its opening's reply.
// With `no_pictures` all three are null: the page then fetches each
// screenshot on its own (`read_step_screenshot`), so its first step shows
// before the other pictures have come.
Result<json::Stream> load_recording_reply(db::DbState& db, const std::string& id,
                                          std::optional<bool> screenshot_only = std::nullopt,
                                          std::optional<bool> no_pictures = std::nullopt);

// The bytes of a step's screenshot, for the page's picture route. Only a file
// the screenshot store holds is read, whatever path the row names: the route
// answers any request that carries the token, and must not become a way to
// read the user's other files. None for an unknown step, an empty path, or a
// missing, unreadable or oversized file.
std::optional<std::string> read_step_screenshot(db::DbState& db, const std::string& step_id);

// The small JPEG of the same screenshot for the step list
// (`db::screenshot_thumbnail`), under the same terms; none also when the
// picture does not decode.
std::optional<std::string> read_step_thumbnail(db::DbState& db, const std::string& step_id);

Result<std::int64_t> edit_undo(db::DbState& db, const std::string& recording_id);
Result<std::int64_t> edit_redo(db::DbState& db, const std::string& recording_id);
Result<EditHistorySizes> edit_history_sizes(db::DbState& db, const std::string& recording_id);
Result<void> push_edit_snapshot(db::DbState& db, const std::string& recording_id);

Result<void> delete_step(db::DbState& db, const std::string& step_id);
Result<void> update_step(db::DbState& db, const std::string& step_id, const std::string& title,
                         const std::string& description, const std::string& action_type, const std::string& tip,
                         std::optional<bool> is_variable, const std::optional<std::string>& param_name);
// Only steps of `recording_id` move; all or nothing.
Result<void> reorder_steps(db::DbState& db, const std::string& recording_id, const std::vector<std::string>& step_ids);
// The new step; the shift of the later steps and the insert are one change.
Result<StepDto> add_step(db::DbState& db, const std::string& recording_id, std::int32_t order_index,
                         const db::StepRow& step);

Result<ReplaceResult> replace_in_steps(db::DbState& db, const std::string& recording_id, const std::string& search,
                                       const std::string& replace);

Result<void> update_recording_title(db::DbState& db, const std::string& id, const std::string& title);

// Screenshot edits. New pictures go into new files of the screenshot folder,
// so an undo entry that names the old file still finds it; a file is removed
// only from that folder and only when no step row names it any more.
Result<void> update_step_crop(db::DbState& db, const std::string& step_id, std::optional<std::int32_t> x,
                              std::optional<std::int32_t> y, std::optional<std::int32_t> crop_w,
                              std::optional<std::int32_t> crop_h);
// The new file's path. isAfter picks screenshot_path, else before_screenshot_path.
Result<std::string> crop_step_screenshot(db::DbState& db, const std::string& step_id, const std::string& cropped_base64,
                                         bool is_after);
Result<void> delete_step_screenshot(db::DbState& db, const std::string& step_id, bool is_after);
Result<void> save_step_screenshot_full(db::DbState& db, const std::string& step_id, const std::string& base64_data);
// The new file's path; isMarked (annotated_path) wins over isAfter.
Result<std::string> upload_step_screenshot(db::DbState& db, const std::string& step_id, const std::string& base64_data,
                                           bool is_after, bool is_marked);

// The per-recording view state, stored as the page sent it.
Result<std::optional<std::string>> editor_view_get(db::DbState& db, const std::string& recording_id);
Result<void> editor_view_set(db::DbState& db, const std::string& recording_id, const std::string& value);

}  // namespace sarvik::editor
