#pragma once
// The steps table as one record: every column of a step row, the one column
// list, binding and reading a row, the one INSERT, and the field table that
// the JSON forms of a row (the undo history's keyed objects, the merge
// snapshot's positional arrays, the reader of a saved recording) walk by
// column name. A new column is added here once and reaches every copy.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"
#include "db/connection.h"

namespace sarvik::db {

// One row of `steps`. Nullable columns are optionals; the others hold their
// column default until set. `created_at` empty: the insert writes now.
struct StepRow {
  std::string id;
  std::string recording_id;
  std::int32_t order_index = 0;
  std::int32_t step_number = 0;
  std::string action_type;
  std::string title;
  std::string description;
  std::string tip;
  std::string screenshot_path;
  std::string annotated_path;
  std::string before_screenshot_path;
  std::optional<std::string> created_at;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::string> after_screenshot_path;
  std::int64_t timestamp = 0;
  std::optional<std::string> window_title;
  std::optional<std::int32_t> crop_w;
  std::optional<std::int32_t> crop_h;
  bool is_variable = false;
  std::string param_name;
  std::string hotkey_combo;
  std::string uia_anchor;
  std::string mouse_button;
  std::optional<std::int32_t> start_x;
  std::optional<std::int32_t> start_y;
  std::optional<std::int32_t> end_x;
  std::optional<std::int32_t> end_y;
  std::optional<std::int32_t> scroll_delta;

  bool operator==(const StepRow&) const = default;
};

using StepMember = std::variant<std::string StepRow::*, std::optional<std::string> StepRow::*, std::int32_t StepRow::*,
                                std::optional<std::int32_t> StepRow::*, std::int64_t StepRow::*, bool StepRow::*>;

struct StepField {
  std::string_view name;  // the column's name, also its key in the JSON forms
  StepMember member;
};

// Every column, in the order of kStepColumns.
const std::vector<StepField>& step_fields();
// The field of a column name; panics on a name that is no column.
const StepField& step_field(std::string_view name);

// "id, recording_id, …": every column, for full-row SELECTs.
const std::string& step_columns();

// Binds every field in step_fields() order from parameter `first` on.
Result<void> bind_step(Statement& stmt, const StepRow& row, int first = 1);

// How strictly a row is read. `lenient_extras` reads the columns past
// window_title as their default when they hold a stray value, so that such a
// value does not hide the step (the merge reads that way).
enum class StepRead { strict, lenient_extras };
// Reads a row selected with step_columns(), from result column `first` on.
Result<StepRow> read_step(const Statement& stmt, StepRead mode = StepRead::strict, int first = 0);

// What loading a recording's rows does with a row that does not read: fail
// the load, or leave the row out (and end the list at a stepping error).
enum class BadRows { fail, skip };
// The recording's rows by order_index.
Result<std::vector<StepRow>> load_steps(Connection& conn, const std::string& recording_id,
                                        StepRead mode = StepRead::strict, BadRows bad = BadRows::fail);

// The one INSERT INTO steps: every column; an empty created_at writes now.
Result<void> insert_step(Connection& conn, const StepRow& row);

class ScreenshotStore;
// Refuses a row handed in from outside whose picture columns name a file
// derived from a picture (ScreenshotStore::check_step_picture).
Result<void> check_step_pictures(const ScreenshotStore& store, const StepRow& row);

// The JSON forms of a row. A field read from JSON by its column's type: a
// nullable column takes null and may be missing from an object, a plain one
// is required; `presence` overrides that, and `not_null` reads a nullable
// text column as a plain string (null refused), as the merge snapshot keeps it.
json::FieldSpec<StepRow> step_json_field(std::string_view name, std::optional<json::Presence> presence = {},
                                         bool not_null = false);
// A reader over the named fields; `name` is the struct named in its errors.
json::RecordReader<StepRow> step_json_reader(std::string name, std::vector<json::FieldSpec<StepRow>> fields);
// The column's value as JSON: text, integer, boolean, or null for an empty optional.
json::OrderedValue step_json_value(const StepRow& row, std::string_view name);
// An object of the named keys in that order, or an array of their values.
json::OrderedValue step_json_object(const StepRow& row, const std::vector<std::string_view>& names);
json::OrderedValue step_json_array(const StepRow& row, const std::vector<std::string_view>& names);

}  // namespace sarvik::db
