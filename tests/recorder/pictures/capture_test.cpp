#include "recorder/pictures/capture.h"

#include <gtest/gtest.h>

#include "core/guard.h"
#include "core/paths.h"
#include "platform/sim/sim_platform.h"
#include "support/temp_dir.h"

namespace sarvik::recorder {
namespace {

using namespace std::chrono_literals;
using platform::Image;
using platform::MonoTime;
using platform::SimPlatform;

MonoTime at_ms(int ms) { return MonoTime(std::chrono::milliseconds(ms)); }

TimedFrame frame_at(int ms, std::int32_t tag = 0) { return TimedFrame{ScreenFrame{Image(1, 1), tag, 0}, at_ms(ms)}; }

TEST(NearestFrame, EmptyRingGivesNone) { EXPECT_EQ(nearest_frame(FrameRing{}, at_ms(5)), nullptr); }

TEST(NearestFrame, PicksTheClosestCaptureAndTheEarlierOnATie) {
  FrameRing ring;
  push_frame(ring, frame_at(1000));
  push_frame(ring, frame_at(1250));
  push_frame(ring, frame_at(1500));
  struct Case {
    int t;
    int expected;
  };
  const Case cases[] = {{0, 1000},    {1000, 1000}, {1100, 1000}, {1125, 1000}, {1126, 1250},
                        {1200, 1250}, {1250, 1250}, {1375, 1250}, {1400, 1500}, {9000, 1500}};
  for (const auto& c : cases) {
    const TimedFrame* f = nearest_frame(ring, at_ms(c.t));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->captured_at, at_ms(c.expected)) << "t=" << c.t;
  }
}

TEST(FrameRing, SeventeenFramesSentBeforeADrainKeepTheLastSixteen) {
  auto [sender, receiver] = make_frame_channel();
  for (int i = 0; i < 17; ++i) ASSERT_TRUE(sender.send(frame_at(i * 250, i)));
  FrameRing ring;
  push_frame(ring, frame_at(-1000, -1));  // an old frame already in the ring
  drain_frames(receiver, ring);
  ASSERT_EQ(ring.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(ring[std::size_t(i)].frame.origin_x, i + 1);
  // The channel itself never held more than the ring keeps.
  for (int i = 0; i < 100; ++i) sender.send(frame_at(i));
  EXPECT_EQ(receiver.drain().size(), kFrameRingCapacity);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  EXPECT_TRUE(sender.send(1));
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(2));
}

TEST(FormatDuration, ReadsLikeTheLog) {
  EXPECT_EQ(format_duration(250ms), "250ms");
  EXPECT_EQ(format_duration(1500ms), "1.5s");
  EXPECT_EQ(format_duration(2s), "2s");
  EXPECT_EQ(format_duration(1500us), "1.5ms");
  EXPECT_EQ(format_duration(0ns), "0ns");
}

// Runs the capture loop on this thread against the simulated platform; the
// frame source stops the run after `frames` captures.
class ContinuousCapture : public ::testing::Test {
 protected:
  ContinuousCapture() : state_env_("XDG_STATE_HOME", dir_.path().string()) {
    std::filesystem::create_directories(paths::log_dir());
  }
  std::string log() { return testing::read_file(paths::log_dir() / "sarvik_debug.log"); }

  testing::TempDir dir_;
  testing::ScopedEnv state_env_;
  SimPlatform sim_;
  std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(true);
};

TEST_F(ContinuousCapture, SendsStampedFramesAtTheCadence) {
  int captured = 0;
  sim_.set_frame_source([&](const platform::Monitor& m, MonoTime) {
    if (++captured == 3) running_->store(false);
    sim_.clock().advance(40ms);  // the capture itself takes 40 ms
    return SimPlatform::solid(m.width, m.height, 0xFF0000FF);
  });
  auto [sender, receiver] = make_frame_channel();
  const MonoTime start = sim_.clock().now();
  run_continuous_capture(sim_.platform(), running_, std::move(sender), kCaptureInterval, std::nullopt);
  auto frames = receiver.drain();
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(frames[i].captured_at, start + 40ms + i * 250ms);
  EXPECT_EQ(frames[0].frame.width(), 1920u);
  EXPECT_EQ(sim_.clock().sleeps(), (std::vector<std::chrono::nanoseconds>{210ms, 210ms, 210ms}));
  EXPECT_EQ(log(),
            "[CAPTURE] continuous capture thread started (interval: 250ms, target: None)\n"
            "[CAPTURE] capture thread exiting\n");
}

TEST_F(ContinuousCapture, SlowCaptureIsFollowedAtOnce) {
  int captured = 0;
  sim_.set_frame_source([&](const platform::Monitor& m, MonoTime) {
    if (++captured == 2) running_->store(false);
    sim_.clock().advance(300ms);
    return SimPlatform::solid(m.width, m.height, 0xFF000000);
  });
  auto [sender, receiver] = make_frame_channel();
  run_continuous_capture(sim_.platform(), running_, std::move(sender), kCaptureInterval, std::nullopt);
  EXPECT_TRUE(sim_.clock().sleeps().empty());
  EXPECT_EQ(receiver.drain().size(), 2u);
}

// The fake clock with a hook run before each sleep, given the sleep's number.
struct HookedClock : platform::Clock {
  HookedClock(platform::Clock& inner, std::function<void(int)> hook) : inner(inner), hook(std::move(hook)) {}
  MonoTime now() override { return inner.now(); }
  std::uint64_t unix_ms() override { return inner.unix_ms(); }
  void sleep_for(std::chrono::nanoseconds d) override {
    hook(++sleeps);
    inner.sleep_for(d);
  }
  platform::Clock& inner;
  std::function<void(int)> hook;
  int sleeps = 0;
};

TEST_F(ContinuousCapture, FailuresAreLoggedEachIntervalAndFramesResume) {
  sim_.set_capture_error("device lost");
  auto platform = sim_.platform();
  platform.clock = std::make_shared<HookedClock>(sim_.clock(), [&](int n) {
    if (n == 2) sim_.set_capture_error(std::nullopt);
    if (n == 3) running_->store(false);
  });
  auto [sender, receiver] = make_frame_channel();
  run_continuous_capture(platform, running_, std::move(sender), kCaptureInterval, std::nullopt);
  EXPECT_EQ(receiver.drain().size(), 1u);
  EXPECT_EQ(log(),
            "[CAPTURE] continuous capture thread started (interval: 250ms, target: None)\n"
            "[CAPTURE] frame capture failed: sim: failed to capture image: device lost\n"
            "[CAPTURE] frame capture failed: sim: failed to capture image: device lost\n"
            "[CAPTURE] capture thread exiting\n");
}

TEST_F(ContinuousCapture, TargetRunCapturesTheComposite) {
  sim_.set_process(7, "/opt/office/EXCEL.EXE");
  sim_.add_window({.id = 1, .pid = 7, .title = "Book1", .rect = {100, 50, 400, 300}, .fill = 0xFF00FF00});
  auto platform = sim_.platform();
  platform.clock = std::make_shared<HookedClock>(sim_.clock(), [&](int) { running_->store(false); });
  auto [sender, receiver] = make_frame_channel();
  run_continuous_capture(platform, running_, std::move(sender), kCaptureInterval, std::string("excel.exe"));
  auto frames = receiver.drain();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].frame.origin_x, 100);
  EXPECT_EQ(frames[0].frame.width(), 400u);
  EXPECT_EQ(log(),
            "[CAPTURE] continuous capture thread started (interval: 250ms, target: Some(\"excel.exe\"))\n"
            "[CAPTURE] capture thread exiting\n");
}

TEST_F(ContinuousCapture, ClosedChannelEndsTheThread) {
  auto [sender, receiver] = make_frame_channel();
  { auto gone = std::move(receiver); }
  run_continuous_capture(sim_.platform(), running_, std::move(sender), kCaptureInterval, std::nullopt);
  EXPECT_TRUE(running_->load());
  EXPECT_EQ(log(),
            "[CAPTURE] continuous capture thread started (interval: 250ms, target: None)\n"
            "[CAPTURE] frame channel closed, exiting\n"
            "[CAPTURE] capture thread exiting\n");
}

TEST_F(ContinuousCapture, CaptureThreadFeedsARingOnAnotherThread) {
  sim_.set_monitors({platform::Monitor{0, 0, 64, 48, true}});
  auto [sender, receiver] = make_frame_channel();
  std::thread capture = spawn_thread("capture", [&, sender = std::move(sender)]() mutable {
    run_continuous_capture(sim_.platform(), running_, std::move(sender), kCaptureInterval, std::nullopt);
  });
  FrameRing ring;
  std::size_t seen = 0;
  while (seen < 40) {
    if (auto frame = receiver.recv_for(100ms)) {
      push_frame(ring, std::move(*frame));
      ++seen;
    }
  }
  running_->store(false);
  capture.join();
  drain_frames(receiver, ring);
  EXPECT_EQ(ring.size(), kFrameRingCapacity);
  for (std::size_t i = 1; i < ring.size(); ++i) EXPECT_LT(ring[i - 1].captured_at, ring[i].captured_at);
}

}  // namespace
}  // namespace sarvik::recorder
