#include "core/app_events.h"

#include "core/guard.h"

namespace sarvik {

std::string_view job_op_text(JobOp op) {
  switch (op) {
    case JobOp::ai_simplify: return "ai_simplify";
    case JobOp::translate: return "translate";
    case JobOp::voice: return "voice";
    case JobOp::scan_redact: return "scan_redact";
    case JobOp::export_: return "export";
  }
  return "export";
}

json::OrderedValue to_json(const JobDonePayload& payload) {
  json::OrderedValue out;
  out["recording_id"] = payload.recording_id;
  out["title"] = payload.title;
  out["op"] = job_op_text(payload.op);
  out["ok"] = payload.ok;
  out["summary"] = payload.summary;
  return out;
}

std::string job_done_body(std::string_view title, std::string_view summary) {
  if (title.empty()) return std::string(summary);
  return "《" + std::string(title) + "》" + std::string(summary);
}

void notify_job_done(AppEvents& app, std::string_view recording_id, std::string_view title, JobOp op, bool ok,
                     std::string_view summary) {
  const JobDonePayload payload{std::string(recording_id), std::string(title), op, ok, std::string(summary)};
  // Each step is guarded on its own: a failing emit must not cost the user
  // the notification, and neither may reach the job that is reporting.
  run_guarded([&] { app.emit(kJobDoneEvent, to_json(payload)); });
  run_guarded([&] { app.show_notification(kNotificationTitle, job_done_body(title, summary)); });
}

}  // namespace sarvik
