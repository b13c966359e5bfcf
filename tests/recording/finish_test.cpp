#include "recording/finish.h"

#include <gtest/gtest.h>

#include <ctime>

#include "db/recordings.h"
#include "editor/commands.h"
#include "editor/merge.h"
#include "session_fixture.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::recording {
namespace {

// The session drives the recorder's records throughout.
using namespace recorder;

using testing::idle_recorder;
using testing::make_step;
using testing::place_recorder;
using testing::with_recorder;

class FinishTest : public ::testing::Test {
 protected:
  FinishTest() {
    auto conn = db::open_shared_connection(tmp / "sarvik.db");
    EXPECT_TRUE(conn.ok()) << conn.error();
    db.emplace(std::move(conn).value(), sarvik::testing::temp_screenshot_store());
  }
  ~FinishTest() override {
    if (auto recordings = manager.lock()) (*recordings)->clear();
  }

  std::vector<editor::StepDto> stored_steps(const std::string& id) {
    auto loaded = editor::load_recording(*db, id);
    EXPECT_TRUE(loaded.ok()) << loaded.error();
    return loaded ? loaded->steps : std::vector<editor::StepDto>{};
  }
  void run_sql(const std::string& sql) {
    auto conn = db->lock();
    auto done = (*conn)->execute_batch(sql);
    ASSERT_TRUE(done.ok()) << done.error();
  }
  Result<void> finish(const std::string& id, std::string* log = nullptr) {
    ::testing::internal::CaptureStderr();
    auto out = finish_recording(manager, *db, id);
    std::string text = ::testing::internal::GetCapturedStderr();
    if (log) *log = text;
    return out;
  }
  bool in_manager(const std::string& id) { return (*manager.lock())->count(id) == 1; }

  sarvik::testing::TempDir tmp;
  // Finishing sweeps the screenshot folder: the test's own.
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", (tmp / "data").string()};
  std::optional<db::DbState> db;
  platform::SimPlatform sim = testing::sim_on_real_clock();
  RecordingServices services{sim.platform(), sarvik::testing::temp_screenshot_store(), {}};
  RecordingManager manager;
};

TEST_F(FinishTest, AStoredIdIsAlreadyFinishedAndAnUnknownOneIsNotFound) {
  run_sql("INSERT INTO recordings (id, title) VALUES ('done', 'stored')");
  std::string log;
  EXPECT_TRUE(finish("done", &log).ok());
  EXPECT_EQ(log,
            "[finish] step0: finish_recording called for id=done\n"
            "[finish] id=done not in manager; treating as already finished (idempotent Ok)\n");
  EXPECT_EQ(finish("nope").error(), "Recording nope not found");
}

// Steps enter the recording in the order the user saw them: each run's
// captured steps at the resume that followed it, marked steps when marked,
// the last run's at finish.
TEST_F(FinishTest, PausedRecordingStoresTheStepsOfEveryRunInOrder) {
  auto mark = [&](const std::string& id, const std::string& title) {
    ASSERT_TRUE(mark_screenshot_step(services, manager, id, title, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt)
                    .ok());
  };
  auto capture = [&](const std::string& id, const std::string& title) {
    with_recorder(manager, id,
                  [&](Recorder& r) { (*r.captured_steps->lock())->push_back(make_step("hotkey", title)); });
  };
  const std::string id = *start_recording(services, manager, false, std::nullopt);
  capture(id, "run 1");
  mark(id, "marked 1");
  ASSERT_TRUE(pause_recording(services, manager, id).ok());
  ASSERT_TRUE(resume_recording(services, manager, id).ok());
  mark(id, "marked 2");
  capture(id, "run 2");
  ASSERT_TRUE(pause_recording(services, manager, id).ok());

  std::string log;
  ASSERT_TRUE(finish(id, &log).ok()) << log;
  const auto steps = stored_steps(id);
  std::vector<std::string> titles;
  for (const auto& s : steps) titles.push_back(s.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"marked 1", "run 1", "marked 2", "run 2"}));
  for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].step_number, std::int32_t(i) + 1);
  EXPECT_FALSE(in_manager(id));
  EXPECT_NE(log.find("[finish] step2 OK: drained 1 steps, total now 4 steps\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[finish] step3 OK: saved to DB (rec_id: " + id + " (4 steps))\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[finish] all OK: recording " + id + " removed from manager\n"), std::string::npos);
  // Finishing again is not an error.
  EXPECT_TRUE(finish(id).ok());
}

TEST_F(FinishTest, RecordingWithoutStepsIsStoredEmpty) {
  place_recorder(manager, idle_recorder("empty", RecordingState::Recording));
  ASSERT_TRUE(finish("empty").ok());
  auto loaded = editor::load_recording(*db, "empty");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->steps.empty());
  EXPECT_EQ(loaded->recording.app_name, "");
  EXPECT_EQ(loaded->recording.status, "completed");
  EXPECT_EQ(loaded->recording.title.rfind("录制 ", 0), 0u) << loaded->recording.title;
}

TEST_F(FinishTest, EndedRecordingsCannotBeFinished) {
  for (auto state : {RecordingState::Completed, RecordingState::Cancelled}) {
    place_recorder(manager, idle_recorder("ended", state));
    std::string log;
    const std::string want = "Cannot finish recording from state " + std::string(state_name(state));
    EXPECT_EQ(finish("ended", &log).error(), want);
    EXPECT_NE(log.find("[finish] step1 FAIL: recorder.finish(): " + want + "\n"), std::string::npos) << log;
    (*manager.lock())->erase("ended");
  }
}

// A failed save keeps everything: the recorder is Paused again with all its
// steps, and a later finish stores them.
TEST_F(FinishTest, FailedSaveCanBeRetried) {
  Recorder recorder = idle_recorder("r1", RecordingState::Recording);
  recorder.steps.push_back(make_step("hotkey", "first"));
  recorder.captured_steps = std::make_shared<CapturedSteps>();
  (*recorder.captured_steps->lock())->push_back(make_step("hotkey", "second"));
  place_recorder(manager, std::move(recorder));
  run_sql("INSERT INTO recordings (id, title) VALUES ('r1', 'in the way')");

  std::string log;
  const auto failed = finish("r1", &log);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().rfind("Insert recording failed: ", 0), 0u) << failed.error();
  EXPECT_NE(log.find("[finish] step3 FAIL: save_recording_to_db: " + failed.error() + "\n"), std::string::npos);
  with_recorder(manager, "r1", [](Recorder& r) {
    EXPECT_EQ(r.state, RecordingState::Paused);
    EXPECT_EQ(r.steps.size(), 2u);
  });

  run_sql("DELETE FROM recordings WHERE id = 'r1'");
  ASSERT_TRUE(finish("r1").ok());
  const auto steps = stored_steps("r1");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[1].title, "second");
  EXPECT_FALSE(in_manager("r1"));
}

TEST_F(FinishTest, StoredRecordingGetsAnUndoSnapshotAndIsSimplified) {
  // Twelve clicks, three pairs of them double clicks: 12 steps become 9.
  Recorder recorder = idle_recorder("m", RecordingState::Paused);
  std::uint64_t t = 1'000'000;
  for (int i = 0; i < 12; ++i) {
    const bool second_of_pair = i % 4 == 1;
    const std::int32_t x = second_of_pair ? 100 * (i - 1) : 100 * i;
    t += second_of_pair ? 200 : 5000;
    recorder.steps.push_back(make_step("click", "点击 按钮", x, 50, t, "Editor"));
  }
  renumber_drained_steps(recorder.steps, 0);
  place_recorder(manager, std::move(recorder));
  std::string log;
  ASSERT_TRUE(finish("m", &log).ok()) << log;
  EXPECT_NE(log.find("[finish] step3.5 OK: 自动精简 12 → 9 步（省 3 步）\n"), std::string::npos) << log;
  EXPECT_EQ(stored_steps("m").size(), 9u);
  EXPECT_TRUE(*editor::can_undo_merge(*db, "m"));
  EXPECT_GE(editor::edit_history_sizes(*db, "m")->undo, 1);
}

// The typing that ends a recording is stored, also in a window whose title
// names the program (a file of that name being edited), and committed: the
// database file read afresh, as the next start of the program reads it,
// holds it.
TEST_F(FinishTest, TheLastTypingStepIsStoredAndCommitted) {
  for (const std::string window : {"Notes - Editor", "Sarvik notes.txt - Editor", "岚栈 guide - Editor"}) {
    SCOPED_TRACE(window);
    const std::string id = "typed " + window;
    Recorder recorder = idle_recorder(id, RecordingState::Recording);
    recorder.captured_steps = std::make_shared<CapturedSteps>();
    RecordedStep typed = make_step("type", "在「Editor」中输入", 110, 50, 1'000'400, window);
    typed.description = "hello";
    (*recorder.captured_steps->lock())->push_back(make_step("click", "点击 文本框", 100, 50, 1'000'000, window));
    (*recorder.captured_steps->lock())->push_back(std::move(typed));
    place_recorder(manager, std::move(recorder));
    std::string log;
    ASSERT_TRUE(finish(id, &log).ok()) << log;

    // The click and its typing are one step, which holds the text.
    const auto steps = stored_steps(id);
    ASSERT_EQ(steps.size(), 1u) << log;
    EXPECT_EQ(steps[0].description, "hello");
    auto fresh = db::open_shared_connection(tmp / "sarvik.db");
    ASSERT_TRUE(fresh.ok()) << fresh.error();
    auto stored = fresh->prepare("SELECT description FROM steps WHERE recording_id = ?1");
    ASSERT_TRUE(stored.ok()) << stored.error();
    ASSERT_TRUE(stored->bind(1, id).ok());
    std::vector<std::string> texts;
    for (auto row = stored->step(); row.ok() && *row; row = stored->step()) texts.push_back(*stored->text(0));
    EXPECT_EQ(texts, std::vector<std::string>{"hello"});
  }
}

TEST(BuildRecordingSave, ApplicationNameIsTheMostFrequentTitleOfAnotherProgram) {
  struct Case {
    std::vector<std::string> titles;
    std::string want;
  } cases[] = {
      {{"  Notepad ", "Notepad", "FolderView", "Notepad", "无标题 - 岚栈", "岚栈", "Sarvik"}, "Notepad"},
      {{"My FolderView notes", "Program Manager", "Program Manager", "FolderView"}, "My FolderView notes"},
      {{"", "   ", "sarvik docs"}, "sarvik docs"},
      {{"Editor", "Browser", "Browser", "Editor"}, "Editor"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<RecordedStep> steps;
    for (const auto& title : c.titles) steps.push_back(make_step("click", "t", std::nullopt, std::nullopt, 0, title));
    EXPECT_EQ(build_recording_save("id", "", steps, std::nullopt).first.app_name, c.want)
        << ::testing::PrintToString(c.titles);
  }
}

TEST(BuildRecordingSave, DefaultTitleIsTheLocalTimeAndStepsCarryOver) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 4;
  local.tm_mday = 9;
  local.tm_hour = 8;
  local.tm_min = 5;
  local.tm_sec = 3;
  local.tm_isdst = -1;
  const auto at = std::chrono::system_clock::from_time_t(std::mktime(&local));

  RecordedStep step = make_step("drag", "拖动", 1, 2, 1'700'000'000'123, "Win");
  step.order_index = 4;
  step.step_number = 5;
  step.tip.clear();
  step.crop_w = 30;
  step.crop_h = 40;
  step.before_screenshot_path = "/b.jpg";
  step.hotkey_combo = "Ctrl+C";
  step.uia_anchor = "{}";
  step.mouse_button = "left";
  step.start_x = -1;
  step.end_y = 9;
  step.scroll_delta = -120;
  auto [save, summary] = build_recording_save("rec", "", {step}, std::string("app.exe"), at);
  EXPECT_EQ(save.title, "录制 2026-05-09 08:05:03");
  EXPECT_EQ(summary, "rec (1 steps)");
  EXPECT_EQ(save.target_app, "app.exe");
  EXPECT_EQ(build_recording_save("rec", "own title", {}, std::nullopt, at).first.title, "own title");

  ASSERT_EQ(save.steps.size(), 1u);
  const db::StepRow& s = save.steps[0];
  EXPECT_EQ(s.order_index, 4);
  EXPECT_EQ(s.step_number, 5);
  EXPECT_EQ(s.action_type, "drag");
  EXPECT_EQ(s.tip, "");
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.crop_h, 40);
  EXPECT_EQ(s.before_screenshot_path, "/b.jpg");
  EXPECT_EQ(s.after_screenshot_path, std::nullopt);
  EXPECT_EQ(s.timestamp, 1'700'000'000'123);
  EXPECT_EQ(s.window_title, "Win");
  EXPECT_EQ(s.hotkey_combo, "Ctrl+C");
  EXPECT_EQ(s.mouse_button, "left");
  EXPECT_EQ(s.start_x, -1);
  EXPECT_EQ(s.start_y, std::nullopt);
  EXPECT_EQ(s.end_y, 9);
  EXPECT_EQ(s.scroll_delta, -120);
}

}  // namespace
}  // namespace sarvik::recording
