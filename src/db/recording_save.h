#pragma once
// The records in which a finished recording reaches storage, and the summary
// row that the list of recordings shows.
//
// RecordingSave and its steps (StepRow, named "StepSave" in errors) are read
// from JSON in two forms: an object keyed by field name, or an array holding
// the fields in the order of step_save_reader().

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"
#include "db/steps_table.h"

namespace sarvik::db {

struct RecordingSave {
  std::string id;
  std::string title;
  std::string app_name;
  std::optional<std::string> target_app;
  std::vector<StepRow> steps;
};

struct RecordingSummary {
  std::string id;
  std::string title;
  std::string app_name;
  std::string status;
  std::int32_t total_steps = 0;
  std::string created_at;
  bool ai_generated = false;
  bool text_redacted = false;
  bool scan_redacted = false;
};

// read(value) takes an object or an array; any other kind fails with
// "invalid type: {got}, expected struct RecordingSave".
const json::RecordReader<RecordingSave>& recording_save_reader();
const json::RecordReader<StepRow>& step_save_reader();

Result<RecordingSave> recording_save_from_value(const json::Value& v);
Result<RecordingSave> recording_save_from_array(const json::Value& v);
Result<StepRow> step_save_from_value(const json::Value& v);
Result<StepRow> step_save_from_array(const json::Value& v);

// The nine fields in declaration order, as a value or straight to text.
json::OrderedValue serialize_recording_summary(const RecordingSummary& summary);
void write_recording_summary(std::string& out, const RecordingSummary& summary);
// The reply of list_recordings: a JSON array of the summaries, as text.
std::string write_recording_summaries(const std::vector<RecordingSummary>& summaries);

}  // namespace sarvik::db
