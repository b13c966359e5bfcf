#include "core/app_events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/utf8.h"

namespace sarvik {
namespace {

struct Recorder : AppEvents {
  std::vector<std::string> calls;
  bool fail_emit = false;
  void emit(std::string_view event, const json::OrderedValue& payload) override {
    calls.push_back("emit " + std::string(event) + " " + json::write(payload));
    if (fail_emit) throw std::runtime_error("no listener");
  }
  void show_notification(std::string_view title, std::string_view body) override {
    calls.push_back("notify " + std::string(title) + " " + std::string(body));
  }
};

TEST(JobDoneBody, BracketsTheTitleOnlyWhenThereIsOne) {
  struct Case {
    const char* title;
    const char* summary;
    const char* body;
  } cases[] = {
      {"abcd", "wxyz", "《abcd》wxyz"},
      {"", "导出完成", "导出完成"},
      {"录制", "", "《录制》"},
      {"《已有》", "ok", "《《已有》》ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(job_done_body(c.title, c.summary), c.body) << c.title;
  EXPECT_EQ(utf8::count_chars(job_done_body("abcd", "wxyz")), 10u);
}

TEST(NotifyJobDone, EmitsThePayloadThenNotifiesEvenWhenEmitFails) {
  Recorder app;
  app.fail_emit = true;
  notify_job_done(app, "r1", "T", JobOp::export_, false, "失败");
  ASSERT_EQ(app.calls.size(), 2u);
  EXPECT_EQ(app.calls[0],
            R"(emit sarvik://job-done {"recording_id":"r1","title":"T","op":"export","ok":false,"summary":"失败"})");
  EXPECT_EQ(app.calls[1], "notify 岚栈 Sarvik 《T》失败");
}

TEST(JobOpText, NamesEveryKind) {
  EXPECT_EQ(job_op_text(JobOp::ai_simplify), "ai_simplify");
  EXPECT_EQ(job_op_text(JobOp::translate), "translate");
  EXPECT_EQ(job_op_text(JobOp::voice), "voice");
  EXPECT_EQ(job_op_text(JobOp::scan_redact), "scan_redact");
}

}  // namespace
}  // namespace sarvik
