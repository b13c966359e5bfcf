#include "editor/records.h"

namespace sarvik::editor {

namespace {

json::OrderedValue nullable(const auto& value) {
  return value ? json::OrderedValue(*value) : json::OrderedValue(nullptr);
}

}  // namespace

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

json::OrderedValue serialize_step_dto(const StepDto& s) {
  json::OrderedValue o = json::OrderedValue::object();
  o["id"] = s.id;
  o["recording_id"] = s.recording_id;
  o["order_index"] = s.order_index;
  o["step_number"] = s.step_number;
  o["action_type"] = s.action_type;
  o["title"] = s.title;
  o["description"] = s.description;
  o["tip"] = s.tip;
  o["screenshot_path"] = s.screenshot_path;
  o["annotated_path"] = s.annotated_path;
  o["before_screenshot_path"] = s.before_screenshot_path;
  o["created_at"] = s.created_at;
  o["x"] = nullable(s.x);
  o["y"] = nullable(s.y);
  o["crop_w"] = nullable(s.crop_w);
  o["crop_h"] = nullable(s.crop_h);
  o["after_screenshot_path"] = nullable(s.after_screenshot_path);
  o["timestamp"] = s.timestamp;
  o["screenshot_base64"] = nullable(s.screenshot_base64);
  o["after_screenshot_base64"] = nullable(s.after_screenshot_base64);
  o["before_screenshot_base64"] = nullable(s.before_screenshot_base64);
  o["window_title"] = s.window_title;
  o["is_variable"] = s.is_variable;
  o["param_name"] = s.param_name;
  o["mouse_button"] = s.mouse_button;
  return o;
}

json::OrderedValue serialize_recording_with_steps(const RecordingWithSteps& loaded) {
  json::OrderedValue o = json::OrderedValue::object();
  o["recording"] = serialize_recording_dto(loaded.recording);
  json::OrderedValue steps = json::OrderedValue::array();
  for (const auto& step : loaded.steps) steps.push_back(serialize_step_dto(step));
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
