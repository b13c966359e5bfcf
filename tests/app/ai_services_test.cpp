// The automatic enhancement as the application wires it: a save or a
// finished recording through the command table, with the switch on, runs the
// step generation once on the runtime against a provider on a loopback stub.

#include "app/ai_services.h"
#include "support/screenshots.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/command_table.h"
#include "call.h"
#include "core/json_write.h"
#include "db/database.h"
#include "recording/session_fixture.h"
#include "support/chat_reply.h"
#include "support/stub_server.h"
#include "support/temp_dir.h"

namespace sarvik::app {
namespace {

using testing::call;

TEST(AutoEnhance, SaveWithTheSwitchOnRunsOneGenerationInTheBackground) {
  sarvik::testing::TempDir tmp;
  sarvik::testing::StubServer stub;
  const std::string answer =
      R"({"title":"点击保存","description":"点击工具栏中的保存按钮","action_type":"click","tip":""})";
  stub.push(200, sarvik::testing::chat_reply(answer));

  auto shared = std::make_shared<db::DbState>(db::open_shared_connection(tmp / "sarvik.db").value(),
                                              sarvik::testing::temp_screenshot_store());
  {
    auto conn = shared->lock().value();
    const std::string config = R"({"provider":{"id":"p","name":"P","base_url":")" + stub.url("/v1") +
                               R"(","model":"m"},"api_key":"sk-test-0000"})";
    auto stmt = conn->prepare(
        "INSERT INTO settings (key, value) VALUES ('default_ai_provider', 'p'), ('ai_config_p', ?1), "
        "('ai_auto_enhance', '1')");
    ASSERT_TRUE(stmt.ok() && stmt->bind(1, config).ok() && stmt->run().ok());
  }
  StateRegistry states;
  states.manage(shared);
  Runtime runtime(2);
  {
    CommandServices services;
    services.spawn = [](const std::vector<std::string>&) -> Result<void> { return {}; };
    services.ai_generate = ai_generate_services(runtime, nullptr);
    services.auto_enhance = auto_enhance_on(runtime, services.ai_generate);
    Dispatcher dispatcher(make_command_table(services), states, runtime);

    const auto saved = call(dispatcher, "save_recording", testing::parse(R"({"recording":["r","录制","app",null,[
        [0,1,"点击 按钮","","click","","",null,null,null,null,"",null,5,"w","","","left"]]]})"));
    ASSERT_TRUE(saved.ok) << saved.error();

    auto conn = db::Connection::open((tmp / "sarvik.db").string()).value();
    const auto generated = [&] {
      auto stmt = conn.prepare("SELECT ai_generated FROM recordings WHERE id = 'r'").value();
      return stmt.step().value() && stmt.i64(0).value() == 1;
    };
    for (int i = 0; i < 200 && !generated(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(generated());
    auto title = conn.prepare("SELECT title FROM steps WHERE recording_id = 'r'").value();
    ASSERT_TRUE(title.step().value());
    EXPECT_EQ(title.text(0).value(), "点击保存");
  }
  runtime.shutdown();
  EXPECT_EQ(stub.request_count(), 1u);
}

TEST(AutoEnhance, AFinishedRecordingRunsItAfterItsRuleMergeOnTheSameTerms) {
  sarvik::testing::TempDir tmp;
  // Finishing sweeps the screenshot folder: the test's own.
  sarvik::testing::ScopedEnv data_home("XDG_DATA_HOME", (tmp / "data").string());
  sarvik::testing::StubServer stub;
  const std::string answer =
      R"({"title":"点击保存","description":"点击工具栏中的保存按钮","action_type":"click","tip":""})";
  auto shared = std::make_shared<db::DbState>(db::open_shared_connection(tmp / "sarvik.db").value(),
                                              sarvik::testing::temp_screenshot_store());
  const auto exec = [&](const std::string& sql) {
    auto conn = shared->lock().value();
    ASSERT_TRUE(conn->execute_batch(sql).ok()) << sql;
  };
  const std::string config = R"({"provider":{"id":"p","name":"P","base_url":")" + stub.url("/v1") +
                             R"(","model":"m"},"api_key":"sk-test-0000"})";
  exec("INSERT INTO settings (key, value) VALUES ('default_ai_provider', 'p'), ('ai_config_p', '" + config + "')");
  auto manager = std::make_shared<recorder::RecordingManager>();
  StateRegistry states;
  states.manage(shared);
  states.manage(manager);
  auto sim = recording::testing::sim_on_real_clock();
  Runtime runtime(2);
  {
    CommandServices services;
    services.spawn = [](const std::vector<std::string>&) -> Result<void> { return {}; };
    services.recording =
        std::make_shared<recording::RecordingServices>(sim.platform(), sarvik::testing::temp_screenshot_store(), "");
    services.ai_generate = ai_generate_services(runtime, nullptr);
    services.auto_enhance = auto_enhance_on(runtime, services.ai_generate);
    Dispatcher dispatcher(make_command_table(services), states, runtime);

    // A double click folds into one step by the rules before the model sees it.
    const auto finish = [&](const std::string& id) {
      recorder::Recorder r = recording::testing::idle_recorder(id, recorder::RecordingState::Paused);
      r.steps.push_back(recording::testing::make_step("click", "点击 按钮", 100, 50, 1'000'000, "Editor"));
      r.steps.push_back(recording::testing::make_step("click", "点击 按钮", 100, 50, 1'000'200, "Editor"));
      recorder::renumber_drained_steps(r.steps, 0);
      recording::testing::place_recorder(*manager, std::move(r));
      ::testing::internal::CaptureStderr();
      const auto finished = call(dispatcher, "finish_recording", json::Value{{"id", id}});
      ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(finished.ok) << finished.error();
    };
    auto conn = db::Connection::open((tmp / "sarvik.db").string()).value();
    const auto column = [&](const std::string& sql) {
      auto stmt = conn.prepare(sql).value();
      return stmt.step().value() ? stmt.text(0).value() : std::string("<none>");
    };

    finish("off");  // the switch is off: no request
    exec("INSERT INTO settings (key, value) VALUES ('ai_auto_enhance', 'true')");
    stub.push(200, sarvik::testing::chat_reply(answer));
    finish("on");
    for (int i = 0; i < 400 && column("SELECT CAST(ai_generated AS TEXT) FROM recordings WHERE id = 'on'") != "1"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(column("SELECT CAST(ai_generated AS TEXT) FROM recordings WHERE id = 'on'"), "1");
    EXPECT_EQ(column("SELECT group_concat(title) FROM steps WHERE recording_id = 'on'"), "点击保存");
    EXPECT_EQ(column("SELECT CAST(ai_generated AS TEXT) FROM recordings WHERE id = 'off'"), "0");
  }
  runtime.shutdown();
  EXPECT_EQ(stub.request_count(), 1u);
}

}  // namespace
}  // namespace sarvik::app
