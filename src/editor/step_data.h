#pragma once
// The reader of the step that add_step inserts, as the front end hands it over.

#include <cstdint>
#include <string>

#include "core/json_read.h"
#include "db/steps_table.h"

namespace sarvik::editor {

// The step that add_step inserts, read into a step row (named "StepData" in
// errors): object form keyed by the snake_case column names, or array form
// of 7 or 8 elements (order_index, step_number, title, description,
// action_type, tip, screenshot_path, window_title); window_title may be left
// off in both forms and then reads as none (add_step stores it empty).
const json::RecordReader<db::StepRow>& step_data_reader();

}  // namespace sarvik::editor
