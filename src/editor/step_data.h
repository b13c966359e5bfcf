#pragma once
// The step that add_step inserts, as the front end hands it over.

#include <cstdint>
#include <string>

#include "core/json_read.h"

namespace sarvik::editor {

struct StepData {
  std::int32_t order_index = 0;
  std::int32_t step_number = 0;
  std::string title;
  std::string description;
  std::string action_type;
  std::string tip;
  std::string screenshot_path;
  std::string window_title;  // may be left off in both forms; then empty

  bool operator==(const StepData&) const = default;
};

// Object form keyed by the snake_case field names, or array form of 7 or 8
// elements in field order.
const json::RecordReader<StepData>& step_data_reader();

}  // namespace sarvik::editor
