#include "db/recording_save.h"

namespace sarvik::db {

using json::field;

const json::RecordReader<StepRow>& step_save_reader() {
  // The last six fields came later: an array may leave them off, and an
  // object without mouse_button reads as the empty text.
  constexpr auto trailing = json::Presence::trailing;
  static const json::RecordReader<StepRow> reader =
      step_json_reader("StepSave", {
                                       step_json_field("order_index"),
                                       step_json_field("step_number"),
                                       step_json_field("title"),
                                       step_json_field("description"),
                                       step_json_field("action_type"),
                                       step_json_field("tip"),
                                       step_json_field("screenshot_path"),
                                       step_json_field("x"),
                                       step_json_field("y"),
                                       step_json_field("crop_w"),
                                       step_json_field("crop_h"),
                                       step_json_field("before_screenshot_path"),
                                       step_json_field("after_screenshot_path"),
                                       step_json_field("timestamp"),
                                       step_json_field("window_title", {}, /*not_null=*/true),
                                       step_json_field("hotkey_combo"),
                                       step_json_field("uia_anchor"),
                                       step_json_field("mouse_button", trailing),
                                       step_json_field("start_x", trailing),
                                       step_json_field("start_y", trailing),
                                       step_json_field("end_x", trailing),
                                       step_json_field("end_y", trailing),
                                       step_json_field("scroll_delta", trailing),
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
Result<StepRow> step_save_from_value(const json::Value& v) { return step_save_reader().from_object(v); }
Result<StepRow> step_save_from_array(const json::Value& v) { return step_save_reader().from_array(v); }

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
