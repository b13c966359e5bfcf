// The export as the page reaches it: a task of the dispatcher that answers
// the written path (with the steps whose picture was masked whole or left
// out) and announces its end as a job-done event.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <stdexcept>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "call.h"
#include "export/pdf.h"
#include "redaction/scan_fixture.h"

namespace sarvik::app {
namespace {

namespace fs = std::filesystem;
using redaction::testing::RecordedEvents;

class ExportThroughTheDispatcher : public redaction::testing::RedactionDbTest {
 protected:
  ExportThroughTheDispatcher() : runtime_(2) {
    states_.manage(db_);
    services_.spawn = [](const std::vector<std::string>&) -> Result<void> { return {}; };
    services_.export_.platform = platform_;
    // How fast a browser prints is the benchmark's; a busy machine starves it.
    services_.export_.writers.pdf = [](const exporting::ExportRecording& r, const std::vector<db::StepRow>& s,
                                       const fs::path& p, const exporting::CropSet& c) {
      exporting::PdfOptions options;
      options.time_limit = std::chrono::minutes(10);
      return exporting::export_pdf(r, s, p, c, options);
    };
    add_recording("r", "导出");
    add_step("r", "s1", 0, "action_type = 'click', screenshot_path = '" + picture("1.png", 100) + "'");
    add_step("r", "s2", 1, "action_type = 'type', description = 'hello'");
  }
  ~ExportThroughTheDispatcher() override {
    dispatcher_.reset();
    runtime_.shutdown();
  }

  Dispatcher& dispatcher() {
    if (!dispatcher_) dispatcher_ = std::make_unique<Dispatcher>(make_command_table(services_), states_, runtime_);
    return *dispatcher_;
  }

  testing::Answer export_with_events(const json::Value& payload) {
    auto answer = testing::send(dispatcher(), "export_recording", payload, nullptr, events_);
    return testing::wait(answer);
  }

  StateRegistry states_;
  Runtime runtime_;
  CommandServices services_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
};

TEST_F(ExportThroughTheDispatcher, EveryFormatAnswersItsPathAndAnnouncesIt) {
  const struct {
    const char* format;
    const char* name;
  } cases[] = {{"html", "a.html"}, {"pdf", "a.pdf"},  {"docx", "a.docx"},         {"markdown", "a.md"},
               {"txt", "a.txt"},   {"long", "a.png"}, {"skill", "guide/SKILL.md"}};
  fs::create_directories(tmp_.path() / "out" / "guide");
  for (const auto& c : cases) {
    if (std::string(c.format) == "pdf" && !fs::exists("/usr/bin/chromium")) continue;
    const std::string path = (tmp_.path() / "out" / c.name).string();
    const auto answer =
        export_with_events({{"id", "r"}, {"format", c.format}, {"outputPath", path}, {"cropStepIds", {"s1"}}});
    ASSERT_TRUE(answer.ok) << c.format << ": " << answer.error();
    EXPECT_EQ(answer.value.dump(), json::OrderedValue({{"path", path},
                                                       {"maskedWholeSteps", json::OrderedValue::array()},
                                                       {"leftOutSteps", json::OrderedValue::array()}})
                                       .dump())
        << c.format;
    EXPECT_TRUE(fs::is_regular_file(path)) << c.format;
    const auto done = events_->payloads(kJobDoneEvent);
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), json::Value({{"recording_id", "r"},
                                        {"title", "导出"},
                                        {"op", "export"},
                                        {"ok", true},
                                        {"summary", "已导出为 " + path}}))
        << c.format;
  }
}

// A path typed into the save dialog names an existing folder; a missing
// folder or a relative path is refused and no folder is made for it.
TEST_F(ExportThroughTheDispatcher, ARelativeOutputPathIsRefusedAndMakesNoFolder) {
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp_.path());
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"tmp/out/guide.html", "Output path is not absolute: tmp/out/guide.html"},
      {"guide.html", "Output path is not absolute: guide.html"},
  };
  for (const auto& c : cases) {
    const auto answer = export_with_events({{"id", "r"}, {"format", "html"}, {"outputPath", c.path}});
    EXPECT_EQ(answer.error(), c.error) << c.path;
  }
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(tmp_.path() / "tmp"));
  EXPECT_FALSE(fs::exists(tmp_.path() / "guide.html"));
}

TEST_F(ExportThroughTheDispatcher, AFailureIsAnnouncedWithItsText) {
  const auto answer = export_with_events({{"id", "missing"}, {"format", "html"}});
  EXPECT_EQ(answer.error(), "Recording not found: Query returned no rows");
  EXPECT_EQ(events_->payloads(kJobDoneEvent),
            std::vector<json::Value>{json::Value({{"recording_id", "missing"},
                                                  {"title", ""},
                                                  {"op", "export"},
                                                  {"ok", false},
                                                  {"summary", "Recording not found: Query returned no rows"}})});
}

TEST_F(ExportThroughTheDispatcher, AThrowingWriterAnswersPanickedWithoutANotice) {
  services_.export_.writers.html = [](auto&&...) -> Result<void> { throw std::runtime_error("writer broke"); };
  const auto answer =
      export_with_events({{"id", "r"}, {"format", "HTML"}, {"outputPath", (tmp_.path() / "x.html").string()}});
  EXPECT_EQ(answer.error(), "export_recording panicked");
  EXPECT_TRUE(events_->payloads(kJobDoneEvent).empty());
}

}  // namespace
}  // namespace sarvik::app
