#include "editor/step_data.h"

namespace sarvik::editor {

const json::RecordReader<db::StepRow>& step_data_reader() {
  static const json::RecordReader<db::StepRow> reader =
      db::step_json_reader("StepData", {
                                           db::step_json_field("order_index"),
                                           db::step_json_field("step_number"),
                                           db::step_json_field("title"),
                                           db::step_json_field("description"),
                                           db::step_json_field("action_type"),
                                           db::step_json_field("tip"),
                                           db::step_json_field("screenshot_path"),
                                           db::step_json_field("window_title", json::Presence::trailing, true),
                                       });
  return reader;
}

}  // namespace sarvik::editor
