#pragma once
// What work anywhere in the program may tell the running application: named
// events broadcast to the page, and desktop notifications. The shell provides
// the implementation; lower layers only see this interface, so a background
// job of any subsystem can announce its end without knowing the shell.

#include <string>
#include <string_view>

#include "core/json_write.h"

namespace sarvik {

class AppEvents {
 public:
  virtual ~AppEvents() = default;
  // To every listener of every window. A failure to deliver is not reported.
  virtual void emit(std::string_view event, const json::OrderedValue& payload) = 0;
  // A desktop notification with a title and a body only. A missing
  // notification service is not reported either.
  virtual void show_notification(std::string_view title, std::string_view body) = 0;
};

// The kind of a finished background job.
enum class JobOp { ai_simplify, translate, voice, scan_redact, export_ };

std::string_view job_op_text(JobOp op);

inline constexpr const char* kJobDoneEvent = "sarvik://job-done";
inline constexpr const char* kNotificationTitle = "岚栈 Sarvik";

struct JobDonePayload {
  std::string recording_id;
  std::string title;
  JobOp op;
  bool ok;
  std::string summary;
};

// The event's payload, fields in declared order.
json::OrderedValue to_json(const JobDonePayload& payload);

// "《title》summary", or the summary alone when the title is empty.
std::string job_done_body(std::string_view title, std::string_view summary);

// Announces a finished job: the event first, then the notification. Safe from
// any thread; neither step's failure is reported or stops the other.
void notify_job_done(AppEvents& app, std::string_view recording_id, std::string_view title, JobOp op, bool ok,
                     std::string_view summary);

}  // namespace sarvik
