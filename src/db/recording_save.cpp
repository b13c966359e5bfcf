#include "db/recording_save.h"

namespace sarvik::db {

using json::field;
using json::trailing_field;

const json::RecordReader<StepSave>& step_save_reader() {
  // The last six fields came later: an array may leave them off, and an
  // object without mouse_button reads as the empty text.
  static const json::RecordReader<StepSave> reader(
      "StepSave", {
                      field("order_index", &StepSave::order_index),
                      field("step_number", &StepSave::step_number),
                      field("title", &StepSave::title),
                      field("description", &StepSave::description),
                      field("action_type", &StepSave::action_type),
                      field("tip", &StepSave::tip),
                      field("screenshot_path", &StepSave::screenshot_path),
                      field("x", &StepSave::x),
                      field("y", &StepSave::y),
                      field("crop_w", &StepSave::crop_w),
                      field("crop_h", &StepSave::crop_h),
                      field("before_screenshot_path", &StepSave::before_screenshot_path),
                      field("after_screenshot_path", &StepSave::after_screenshot_path),
                      field("timestamp", &StepSave::timestamp),
                      field("window_title", &StepSave::window_title),
                      field("hotkey_combo", &StepSave::hotkey_combo),
                      field("uia_anchor", &StepSave::uia_anchor),
                      trailing_field("mouse_button", &StepSave::mouse_button),
                      trailing_field("start_x", &StepSave::start_x),
                      trailing_field("start_y", &StepSave::start_y),
                      trailing_field("end_x", &StepSave::end_x),
                      trailing_field("end_y", &StepSave::end_y),
                      trailing_field("scroll_delta", &StepSave::scroll_delta),
                  });
  return reader;
}

const json::RecordReader<RecordingSave>& recording_save_reader() {
  static const json::RecordReader<RecordingSave> reader(
      "RecordingSave", {
                           field("id", &RecordingSave::id),
                           field("title", &RecordingSave::title),
                           field("app_name", &RecordingSave::app_name),
                           field("target_app", &RecordingSave::target_app),
                           json::FieldSpec<RecordingSave>{"steps", json::Presence::required,
                                                          [](RecordingSave& r, const json::Value& v) -> Result<void> {
                                                            SARVIK_ASSIGN_OR_RETURN(
                                                                r.steps, json::read_record_list(v, step_save_reader()));
                                                            return {};
                                                          }},
                       });
  return reader;
}

Result<RecordingSave> recording_save_from_value(const json::Value& v) { return recording_save_reader().from_object(v); }
Result<RecordingSave> recording_save_from_array(const json::Value& v) { return recording_save_reader().from_array(v); }
Result<StepSave> step_save_from_value(const json::Value& v) { return step_save_reader().from_object(v); }
Result<StepSave> step_save_from_array(const json::Value& v) { return step_save_reader().from_array(v); }

namespace {

template <class Sink>
void summary_members(const RecordingSummary& s, Sink& sink) {
  sink("id", s.id);
  sink("title", s.title);
  sink("app_name", s.app_name);
  sink("status", s.status);
  sink("total_steps", s.total_steps);
  sink("created_at", s.created_at);
  sink("ai_generated", s.ai_generated);
  sink("text_redacted", s.text_redacted);
  sink("scan_redacted", s.scan_redacted);
}

}  // namespace

json::OrderedValue serialize_recording_summary(const RecordingSummary& s) {
  json::OrderedValue out = json::OrderedValue::object();
  json::ValueMembers sink{out};
  summary_members(s, sink);
  return out;
}

void write_recording_summary(std::string& out, const RecordingSummary& s) {
  json::ObjectText o(out);
  json::TextMembers sink{o};
  summary_members(s, sink);
}

std::string write_recording_summaries(const std::vector<RecordingSummary>& summaries) {
  std::string out;
  out.reserve(2 + summaries.size() * 256);
  out.push_back('[');
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    if (i) out.push_back(',');
    write_recording_summary(out, summaries[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace sarvik::db
