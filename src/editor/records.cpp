#include "editor/records.h"

#include <utility>

#include "core/json_write.h"

namespace sarvik::editor {

json::OrderedValue serialize_recording_dto(const RecordingDto& r) {
  json::OrderedValue o = json::OrderedValue::object();
  o["id"] = r.id;
  o["title"] = r.title;
  o["app_name"] = r.app_name;
  o["target_app"] = r.target_app;
  o["status"] = r.status;
  o["total_steps"] = r.total_steps;
  o["duration_secs"] = r.duration_secs;
  o["created_at"] = r.created_at;
  o["updated_at"] = r.updated_at;
  return o;
}

json::OrderedValue serialize_step_dto(StepDto s) {
  json::OrderedValue o = json::OrderedValue::object();
  o["id"] = std::move(s.id);
  o["recording_id"] = std::move(s.recording_id);
  o["order_index"] = s.order_index;
  o["step_number"] = s.step_number;
  o["action_type"] = std::move(s.action_type);
  o["title"] = std::move(s.title);
  o["description"] = std::move(s.description);
  o["tip"] = std::move(s.tip);
  o["screenshot_path"] = std::move(s.screenshot_path);
  o["annotated_path"] = std::move(s.annotated_path);
  o["before_screenshot_path"] = std::move(s.before_screenshot_path);
  o["created_at"] = std::move(s.created_at);
  o["x"] = json::nullable(s.x);
  o["y"] = json::nullable(s.y);
  o["crop_w"] = json::nullable(s.crop_w);
  o["crop_h"] = json::nullable(s.crop_h);
  o["after_screenshot_path"] = json::nullable(std::move(s.after_screenshot_path));
  o["timestamp"] = s.timestamp;
  o["screenshot_base64"] = json::nullable(std::move(s.screenshot_base64));
  o["after_screenshot_base64"] = json::nullable(std::move(s.after_screenshot_base64));
  o["before_screenshot_base64"] = json::nullable(std::move(s.before_screenshot_base64));
  o["window_title"] = std::move(s.window_title);
  o["is_variable"] = s.is_variable;
  o["param_name"] = std::move(s.param_name);
  o["mouse_button"] = std::move(s.mouse_button);
  return o;
}

json::OrderedValue serialize_recording_with_steps(RecordingWithSteps loaded) {
  json::OrderedValue o = json::OrderedValue::object();
  o["recording"] = serialize_recording_dto(loaded.recording);
  json::OrderedValue steps = json::OrderedValue::array();
  for (auto& step : loaded.steps) steps.push_back(serialize_step_dto(std::move(step)));
  o["steps"] = std::move(steps);
  return o;
}

json::OrderedValue serialize_replace_result(const ReplaceResult& result) {
  json::OrderedValue o = json::OrderedValue::object();
  o["changedSteps"] = result.changed_steps;
  o["replaced"] = result.replaced;
  return o;
}

json::OrderedValue serialize_edit_history_sizes(const EditHistorySizes& sizes) {
  json::OrderedValue o = json::OrderedValue::object();
  o["undo"] = sizes.undo;
  o["redo"] = sizes.redo;
  return o;
}

}  // namespace sarvik::editor
