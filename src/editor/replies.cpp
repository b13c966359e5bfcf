#include "editor/replies.h"

#include <string_view>
#include <utility>

#include "core/json_write.h"

namespace sarvik::editor {

StepDto step_dto_from_row(db::StepRow row) {
  StepDto s;
  s.id = std::move(row.id);
  s.recording_id = std::move(row.recording_id);
  s.order_index = row.order_index;
  s.step_number = row.step_number;
  s.action_type = std::move(row.action_type);
  s.title = std::move(row.title);
  s.description = std::move(row.description);
  s.tip = std::move(row.tip);
  s.screenshot_path = std::move(row.screenshot_path);
  s.annotated_path = std::move(row.annotated_path);
  s.before_screenshot_path = std::move(row.before_screenshot_path);
  s.created_at = row.created_at.value_or("");
  s.x = row.x;
  s.y = row.y;
  s.crop_w = row.crop_w;
  s.crop_h = row.crop_h;
  s.after_screenshot_path = std::move(row.after_screenshot_path);
  s.timestamp = row.timestamp;
  // Recordings of older versions may hold NULL here; they still open.
  s.window_title = row.window_title.value_or("");
  s.is_variable = row.is_variable;
  s.param_name = std::move(row.param_name);
  s.mouse_button = std::move(row.mouse_button);
  return s;
}

namespace {

// The members of each record in reply order, handed to a sink that builds
// either the text or a value, so both forms have one list.
template <class Sink>
void recording_dto_members(const RecordingDto& r, Sink& sink) {
  sink("id", r.id);
  sink("title", r.title);
  sink("app_name", r.app_name);
  sink("target_app", r.target_app);
  sink("status", r.status);
  sink("total_steps", r.total_steps);
  sink("duration_secs", r.duration_secs);
  sink("created_at", r.created_at);
  sink("updated_at", r.updated_at);
}

template <class Sink>
void step_dto_members(const StepDto& s, Sink& sink) {
  sink("id", s.id);
  sink("recording_id", s.recording_id);
  sink("order_index", s.order_index);
  sink("step_number", s.step_number);
  sink("action_type", s.action_type);
  sink("title", s.title);
  sink("description", s.description);
  sink("tip", s.tip);
  sink("screenshot_path", s.screenshot_path);
  sink("annotated_path", s.annotated_path);
  sink("before_screenshot_path", s.before_screenshot_path);
  sink("created_at", s.created_at);
  sink("x", s.x);
  sink("y", s.y);
  sink("crop_w", s.crop_w);
  sink("crop_h", s.crop_h);
  sink("after_screenshot_path", s.after_screenshot_path);
  sink("timestamp", s.timestamp);
  sink("screenshot_base64", Picture::screenshot);
  sink("after_screenshot_base64", Picture::after);
  sink("before_screenshot_base64", Picture::before);
  sink("window_title", s.window_title);
  sink("is_variable", s.is_variable);
  sink("param_name", s.param_name);
  sink("mouse_button", s.mouse_button);
}

const std::optional<std::string>& own_picture(const StepDto& step, Picture picture) {
  switch (picture) {
    case Picture::screenshot: return step.screenshot_base64;
    case Picture::after: return step.after_screenshot_base64;
    case Picture::before: break;
  }
  return step.before_screenshot_base64;
}

struct TextSink : json::TextMembers {
  const StepDto* step = nullptr;
  const PictureWriter* pictures = nullptr;

  using json::TextMembers::operator();
  void operator()(std::string_view k, Picture p) { (*pictures)(o.key(k), *step, p); }
};

struct ValueSink : json::ValueMembers {
  const StepDto* step = nullptr;

  using json::ValueMembers::operator();
  void operator()(std::string_view k, Picture p) { o[std::string(k)] = json::nullable(own_picture(*step, p)); }
};

}  // namespace

void write_own_picture(std::string& out, const StepDto& step, Picture picture) {
  if (const auto& value = own_picture(step, picture))
    json::append_quoted(out, *value);
  else
    out += "null";
}

void write_recording_dto(std::string& out, const RecordingDto& r) {
  json::ObjectText o(out);
  json::TextMembers sink{o};
  recording_dto_members(r, sink);
}

void write_step_dto(std::string& out, const StepDto& s, const PictureWriter& pictures) {
  json::ObjectText o(out);
  TextSink sink{{o}, &s, &pictures};
  step_dto_members(s, sink);
}

void write_recording_with_steps(std::string& out, const RecordingWithSteps& loaded, const PictureWriter& pictures) {
  json::ObjectText o(out);
  write_recording_dto(o.key("recording"), loaded.recording);
  std::string& steps = o.key("steps");
  steps.push_back('[');
  for (std::size_t i = 0; i < loaded.steps.size(); ++i) {
    if (i) steps.push_back(',');
    write_step_dto(steps, loaded.steps[i], pictures);
  }
  steps.push_back(']');
}

json::OrderedValue serialize_recording_dto(const RecordingDto& r) {
  json::OrderedValue o = json::OrderedValue::object();
  json::ValueMembers sink{o};
  recording_dto_members(r, sink);
  return o;
}

json::OrderedValue serialize_step_dto(const StepDto& s) {
  json::OrderedValue o = json::OrderedValue::object();
  ValueSink sink{{o}, &s};
  step_dto_members(s, sink);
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
