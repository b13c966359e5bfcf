// The screenshot scan as the page reaches it: a task of the dispatcher whose
// pictures are masked on the blocking pool while the database stays free.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/command_table.h"
#include "app/dispatcher.h"
#include "call.h"
#include "core/base64.h"
#include "redaction/scan_fixture.h"
#include "support/screenshots.h"

namespace sarvik::app {
namespace {

using redaction::testing::ocr_line;
using redaction::testing::RecordedEvents;

class ScanThroughTheDispatcher : public redaction::testing::RedactionDbTest {
 protected:
  ScanThroughTheDispatcher() : runtime_(2) {
    states_.manage(db_);
    services_.spawn = [](const std::vector<std::string>&) -> Result<void> { return {}; };
    services_.scan.platform = platform_;
    services_.scan.run_blocking = [this](std::function<redaction::ScanResult()> job) {
      return runtime_.spawn_blocking(std::move(job)).get();
    };
  }
  ~ScanThroughTheDispatcher() override {
    dispatcher_.reset();
    runtime_.shutdown();
  }

  Dispatcher& dispatcher() {
    if (!dispatcher_) dispatcher_ = std::make_unique<Dispatcher>(make_command_table(services_), states_, runtime_);
    return *dispatcher_;
  }

  // Sends with an application handle that keeps the events.
  std::future<testing::Answer> send_with_events(const std::string& name, const std::string& payload) {
    return testing::send(dispatcher(), name, json::Value::parse(payload), nullptr, events_);
  }

  StateRegistry states_;
  Runtime runtime_;
  CommandServices services_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::shared_ptr<RecordedEvents> events_ = std::make_shared<RecordedEvents>();
};

TEST_F(ScanThroughTheDispatcher, OtherCommandsAnswerWhileAPictureIsRecognised) {
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  add_step("r", "s1", 0, "screenshot_path = '" + picture("1.png", 100) + "'");
  add_step("r", "s2", 1, "screenshot_path = '" + picture("2.png", 110) + "'");
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> once{false};
  ocr_->engine->script(100, {{ocr_line("13812345678", 10, 10, 80, 10)}, [&] {
                               if (!once.exchange(true)) started.set_value();
                               released.wait();
                             }});

  auto scan = send_with_events("scan_redact_screenshots", R"({"recordingId":"r","mode":"block"})");
  started.get_future().wait();
  const auto setting = testing::call(dispatcher(), "get_setting", testing::parse(R"({"key":"redaction_config"})"));
  EXPECT_EQ(setting.value, R"({"redact_before_export":true})") << setting.error();
  EXPECT_TRUE(testing::call(dispatcher(), "list_recordings").ok);
  EXPECT_EQ(scan.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();

  const auto answer = testing::wait(scan);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value.dump(),
            R"({"total":2,"processed":2,"redactedCount":1,"failedCount":0,"cancelled":false,"redactedSteps":[0]})");
  EXPECT_EQ(events_->names(), (std::vector<std::string>{"scan_redact_progress", "scan_redact_progress",
                                                        "scan_redact_done", "sarvik://job-done"}));
  EXPECT_EQ(events_->payloads("scan_redact_done").at(0), json::Value::parse(answer.value.dump()));
  EXPECT_EQ(one("SELECT scan_redacted FROM recordings"), "1");
}

TEST_F(ScanThroughTheDispatcher, TheTextCommandsAreBound) {
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  add_step("r", "s1", 0, "tip = 'alice@example.com', screenshot_path = '" + picture("1.png", 32) + "'");
  const auto text = testing::call(dispatcher(), "redact_recording_text", testing::parse(R"({"recordingId":"r"})"));
  EXPECT_EQ(text.value.dump(), R"({"changed":1,"droppedTranslations":0,"changedIndices":[0]})") << text.error();
  const auto blurred = testing::call(dispatcher(), "redact_step_screenshot",
                                     testing::parse(R"({"stepId":"s1","x":0,"y":0,"w":0,"h":0})"));
  EXPECT_EQ(blurred.value, (sarvik::testing::screenshots_folder() / "1.png").string()) << blurred.error();
}

TEST_F(ScanThroughTheDispatcher, TheUploadCopyMasksWithTheTablesOcrAndChangesNothingStored) {
  store_config(R"({"enabled":["email"],"mode":"block"})");
  ocr_->engine->script(64, {{ocr_line("bob@example.com", 4, 4, 40, 10)}});
  const std::string path = picture("up.png", 64);
  const std::string original = sarvik::testing::read_file(path);
  json::Value payload = json::Value::object();
  payload["texts"] = {"mail bob@example.com", "13812345678"};
  payload["imageBase64"] = base64::encode(original);

  const auto answer = testing::call(dispatcher(), "redact_upload_copy", payload);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["texts"].dump(), R"(["mail [已隐藏]","13812345678"])");
  EXPECT_NE(answer.value["imageBase64"].get<std::string>(), payload["imageBase64"].get<std::string>());
  EXPECT_EQ(sarvik::testing::read_file(path), original);

  const auto texts_only = testing::call(dispatcher(), "redact_upload_copy", testing::parse(R"({"texts":[]})"));
  EXPECT_EQ(texts_only.value.dump(), R"({"texts":[],"imageBase64":null})") << texts_only.error();
}

}  // namespace
}  // namespace sarvik::app
