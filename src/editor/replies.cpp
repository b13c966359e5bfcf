#include "editor/replies.h"

#include <initializer_list>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json_write.h"

namespace sarvik::editor {

StepDto step_dto_from_row(db::StepRow row) {
  if (!row.created_at) row.created_at.emplace();
  // Recordings of older versions may hold NULL here; they still open.
  if (!row.window_title) row.window_title.emplace();
  StepDto s;
  static_cast<db::StepRow&>(s) = std::move(row);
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
void row_members(const db::StepRow& row, const std::vector<const db::StepField*>& fields, Sink& sink) {
  for (const db::StepField* field : fields)
    std::visit([&](auto member) { sink(field->name, row.*member); }, field->member);
}

std::vector<const db::StepField*> fields_named(std::initializer_list<std::string_view> names) {
  std::vector<const db::StepField*> fields;
  for (std::string_view name : names) fields.push_back(&db::step_field(name));
  return fields;
}

// The reply's members in order: the columns it shows, read through the steps
// table's field list, with the three pictures after the timestamp.
template <class Sink>
void step_dto_members(const StepDto& s, Sink& sink) {
  static const auto before_pictures =
      fields_named({"id", "recording_id", "order_index", "step_number", "action_type", "title", "description", "tip",
                    "screenshot_path", "annotated_path", "before_screenshot_path", "created_at", "x", "y", "crop_w",
                    "crop_h", "after_screenshot_path", "timestamp"});
  static const auto after_pictures = fields_named({"window_title", "is_variable", "param_name", "mouse_button"});
  row_members(s, before_pictures, sink);
  sink("screenshot_base64", Picture::screenshot);
  sink("after_screenshot_base64", Picture::after);
  sink("before_screenshot_base64", Picture::before);
  row_members(s, after_pictures, sink);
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
