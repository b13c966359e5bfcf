#pragma once
// The replies of the editor commands: a recording with its steps as the
// editor shows them, and the small count records.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json_write.h"
#include "db/steps_table.h"

namespace sarvik::editor {

struct RecordingDto {
  std::string id;
  std::string title;
  std::string app_name;
  std::string target_app;  // a NULL column reads as ""
  std::string status;
  std::int32_t total_steps = 0;
  std::int32_t duration_secs = 0;
  std::string created_at;
  std::string updated_at;
};

// One step as the editor's list holds it: its stored row, of which the reply
// shows most columns, and the three Base64 fields that carry the screenshot
// files' contents.
struct StepDto : db::StepRow {
  std::optional<std::string> screenshot_base64;
  std::optional<std::string> after_screenshot_base64;
  std::optional<std::string> before_screenshot_base64;
};

// The reply's form of a stored row; the pictures are left unread. A NULL
// created_at or window_title (recordings of older versions) reads as "", so
// the reply always shows both as text.
StepDto step_dto_from_row(db::StepRow row);

struct RecordingWithSteps {
  RecordingDto recording;
  std::vector<StepDto> steps;
};

struct ReplaceResult {
  std::uint64_t changed_steps = 0;
  std::uint64_t replaced = 0;
};

struct EditHistorySizes {
  std::int64_t undo = 0;
  std::int64_t redo = 0;
};

// The three pictures of a step's reply, in the order its keys come.
enum class Picture { screenshot, after, before };
// Appends the JSON value of one picture of `step` (a string or null): from
// the step's own Base64 fields, or read from its files while the reply is
// written.
using PictureWriter = std::function<void(std::string& out, const StepDto& step, Picture picture)>;
void write_own_picture(std::string& out, const StepDto& step, Picture picture);

// Each writes its keys in declared order, absent optionals as null, straight
// to text (the form every reply takes); the value forms are the same text
// read back.
void write_recording_dto(std::string& out, const RecordingDto& recording);
void write_step_dto(std::string& out, const StepDto& step, const PictureWriter& pictures = write_own_picture);
void write_recording_with_steps(std::string& out, const RecordingWithSteps& loaded,
                                const PictureWriter& pictures = write_own_picture);
json::OrderedValue serialize_recording_dto(const RecordingDto& recording);
json::OrderedValue serialize_step_dto(const StepDto& step);
json::OrderedValue serialize_recording_with_steps(const RecordingWithSteps& loaded);
json::OrderedValue serialize_replace_result(const ReplaceResult& result);        // {changedSteps, replaced}
json::OrderedValue serialize_edit_history_sizes(const EditHistorySizes& sizes);  // {undo, redo}

}  // namespace sarvik::editor
