#include "editor/step_data.h"

namespace sarvik::editor {

const json::RecordReader<StepData>& step_data_reader() {
  static const json::RecordReader<StepData> reader("StepData",
                                                   {
                                                       json::field("order_index", &StepData::order_index),
                                                       json::field("step_number", &StepData::step_number),
                                                       json::field("title", &StepData::title),
                                                       json::field("description", &StepData::description),
                                                       json::field("action_type", &StepData::action_type),
                                                       json::field("tip", &StepData::tip),
                                                       json::field("screenshot_path", &StepData::screenshot_path),
                                                       json::trailing_field("window_title", &StepData::window_title),
                                                   });
  return reader;
}

}  // namespace sarvik::editor
