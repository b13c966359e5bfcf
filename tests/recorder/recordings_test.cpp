#include "recorder/recordings.h"

#include <gtest/gtest.h>

#include <chrono>

namespace sarvik::recorder {
namespace {

RecordedStep step_titled(std::string title) {
  RecordedStep s;
  s.title = std::move(title);
  return s;
}

TEST(RecorderStates, TransitionsAndRefusals) {
  using S = RecordingState;
  struct Case {
    S from;
    const char* op;
    std::optional<S> to;  // absent: refused
    const char* refusal;
  };
  const Case cases[] = {
      {S::Idle, "start", S::Recording, ""},
      {S::Paused, "start", std::nullopt, "Cannot start recording from state Paused"},
      {S::Recording, "pause", S::Paused, ""},
      {S::Idle, "pause", std::nullopt, "Cannot pause recording from state Idle"},
      {S::Paused, "resume", S::Recording, ""},
      {S::Recording, "resume", std::nullopt, "Cannot resume recording from state Recording"},
      {S::Recording, "finish", S::Completed, ""},
      {S::Paused, "finish", S::Completed, ""},
      {S::Completed, "finish", std::nullopt, "Cannot finish recording from state Completed"},
      {S::Cancelled, "finish", std::nullopt, "Cannot finish recording from state Cancelled"},
      {S::Completed, "cancel", S::Cancelled, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " from " + std::string(state_name(c.from)));
    Recorder r("id", false, std::nullopt);
    r.state = c.from;
    Result<void> result;
    const std::string op = c.op;
    if (op == "start") result = r.start();
    if (op == "pause") result = r.pause_recording_guard();
    if (op == "resume") result = r.resume();
    if (op == "finish") result = r.finish();
    if (op == "cancel") r.cancel();
    if (c.to) {
      EXPECT_TRUE(result.ok());
      EXPECT_EQ(r.state, *c.to);
    } else {
      EXPECT_EQ(result.error(), c.refusal);
      EXPECT_EQ(r.state, c.from);
    }
  }
}

TEST(RecorderStates, PauseStopsTheRunAndJoinsTheEventThread) {
  Recorder r("id", false, std::nullopt);
  ASSERT_TRUE(r.start().ok());
  r.running = std::make_shared<std::atomic<bool>>(true);
  auto flag = r.running;
  std::atomic<bool> thread_saw_stop{false};
  r.event_thread.emplace([flag, &thread_saw_stop] {
    while (flag->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread_saw_stop = true;
  });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(r.pause_recording_guard().ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pause] waiting for event thread to exit...\n[pause] event thread joined\n");
  EXPECT_TRUE(thread_saw_stop);
  EXPECT_FALSE(r.event_thread);
  EXPECT_EQ(r.state, RecordingState::Paused);
}

TEST(PushStepGuard, RefusesOutsideRecordingAndAtTheLimit) {
  Recorder r("id", false, std::nullopt);
  r.state = RecordingState::Paused;
  EXPECT_EQ(r.push_step_guard(step_titled("a")).error(), "Cannot push step while recording state is Paused");
  r.state = RecordingState::Recording;
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(r.push_step_guard(step_titled("s")).ok());
  EXPECT_EQ(r.push_step_guard(step_titled("over")).error(), "录制步骤数已达上限（200 步），请结束本次录制");
  EXPECT_EQ(r.steps.size(), 200u);
}

TEST(Renumbering, DrainedStepsFollowTheStepsAlreadyKept) {
  // A recorder paused with 3 steps and 5 captured: after resume 0..7.
  std::vector<RecordedStep> kept(3), drained(5);
  renumber_drained_steps(kept, 0);
  drained[2].title = "kept as is";
  renumber_drained_steps(drained, std::int32_t(kept.size()));
  kept.insert(kept.end(), drained.begin(), drained.end());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i].order_index, std::int32_t(i));
    EXPECT_EQ(kept[i].step_number, std::int32_t(i) + 1);
  }
  EXPECT_EQ(kept[5].title, "kept as is");
}

TEST(NewMarkedStep, NullArgumentsGiveAPlainScreenshotStep) {
  const auto s =
      new_marked_step("t", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4, 1234);
  EXPECT_EQ(s.action_type, "screenshot");
  EXPECT_EQ(s.description, "");
  EXPECT_EQ(s.screenshot_path, "");
  EXPECT_FALSE(s.x || s.y || s.after_screenshot_path || !s.tip.empty() || s.crop_w || s.scroll_delta);
  EXPECT_EQ(s.order_index, 4);
  EXPECT_EQ(s.step_number, 5);
  EXPECT_EQ(s.timestamp, 1234u);
  EXPECT_EQ(s.id.size(), 36u);

  const auto full = new_marked_step("t", 3, 4, "click", "text", "a.jpg", "b.jpg", 0, 1);
  EXPECT_EQ(full.action_type, "click");
  EXPECT_EQ(full.description, "text");
  EXPECT_EQ(full.screenshot_path, "a.jpg");
  EXPECT_EQ(full.after_screenshot_path, "b.jpg");
  EXPECT_EQ(full.x, 3);
  EXPECT_EQ(full.y, 4);
  EXPECT_NE(full.id, s.id);
}

TEST(RecordingManager, HoldsRecordersByIdAndGenerationCounts) {
  RecordingManager manager;
  {
    auto guard = manager.lock();
    ASSERT_TRUE(guard.ok());
    (**guard).emplace("a", Recorder("a", true, std::string("excel.exe")));
  }
  auto guard = manager.lock();
  ASSERT_TRUE(guard.ok());
  ASSERT_EQ((**guard).count("a"), 1u);
  EXPECT_EQ((**guard).at("a").target_app, "excel.exe");

  RecordingGeneration generation;
  EXPECT_EQ(generation.bump(), 1u);
  EXPECT_EQ(generation.current(), 1u);
}

TEST(ActiveRecording, JsonShape) {
  EXPECT_EQ(json::write(active_recording_json(ActiveRecording{"x", true})), R"({"id":"x","is_paused":true})");
  EXPECT_EQ(json::write(active_recording_json(std::nullopt)), "null");
}

}  // namespace
}  // namespace sarvik::recorder
