#pragma once
// The records every export format works from: the recording as the writers
// see it, its steps in order, and the ids of the steps shown cropped.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/result.h"
#include "db/database.h"

namespace sarvik::exporting {

struct ExportRecording {
  std::string id;
  std::string title;
  std::string app_name;
  std::string created_at;
  std::int32_t total_steps = 0;
};

struct ExportStep {
  std::string id;
  // The step's 0-based position in the export and that position plus 1, not
  // the stored values: writers print the number and translations are keyed
  // by the position.
  std::int32_t order_index = 0;
  std::int32_t step_number = 0;
  std::string action_type;
  std::string title;
  std::string description;
  std::string tip;
  std::string screenshot_path;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::int32_t> crop_w;
  std::optional<std::int32_t> crop_h;
  bool is_variable = false;
  std::string param_name;
};

// Ids of the steps whose pictures the writers crop; ids of no step are harmless.
using CropSet = std::unordered_set<std::string>;

struct ExportRecords {
  ExportRecording recording;
  std::vector<ExportStep> steps;
};

// Reads the recording and its steps by order_index under the shared lock and
// renumbers the steps. Errors: the poisoned-lock text, "Recording not found: "
// with the database's text ("Query returned no rows" for a missing row), or the
// database's own text when the steps cannot be read.
Result<ExportRecords> load_export_records(db::DbState& db, const std::string& recording_id);

}  // namespace sarvik::exporting
