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
#include "db/steps_table.h"

namespace sarvik::exporting {

struct ExportRecording {
  std::string id;
  std::string title;
  std::string app_name;
  std::string created_at;
  std::int32_t total_steps = 0;
};

// Ids of the steps whose pictures the writers crop; ids of no step are harmless.
using CropSet = std::unordered_set<std::string>;

struct ExportRecords {
  ExportRecording recording;
  // The step rows in order. order_index and step_number are the step's
  // 0-based position in the export and that position plus 1, not the stored
  // values: writers print the number and translations are keyed by the
  // position.
  std::vector<db::StepRow> steps;
};

// Reads the recording and its steps by order_index under the shared lock and
// renumbers the steps. Errors: the poisoned-lock text, "Recording not found: "
// with the database's text ("Query returned no rows" for a missing row), or the
// database's own text when the steps cannot be read.
Result<ExportRecords> load_export_records(db::DbState& db, const std::string& recording_id);

// What of `records` is no longer stored, as the text of a failed export
// ("Export failed: the recording was deleted during the export." or the
// numbers of the steps that went); none while all of it still is. A file
// written meanwhile lacks the pictures that went with them.
Result<std::optional<std::string>> deleted_since_loaded(db::DbState& db, const ExportRecords& records);

}  // namespace sarvik::exporting
