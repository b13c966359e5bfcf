#pragma once
// Continuous capture: a thread photographs the screen at a fixed cadence and
// sends the stamped pictures to the event thread, which keeps the newest in
// the frame ring for step builders to look up by input time.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "platform/platform.h"
#include "recorder/pictures/screenshot.h"

namespace sarvik::recorder {

struct TimedFrame {
  CapturedFrame frame;
  platform::MonoTime captured_at;
};

// About four seconds of history at one frame every 250 ms.
inline constexpr std::size_t kFrameRingCapacity = 16;
inline constexpr std::chrono::nanoseconds kCaptureInterval = std::chrono::milliseconds(250);

// Oldest first, at most kFrameRingCapacity.
using FrameRing = std::deque<TimedFrame>;

// The frame channel holds no more than the ring keeps: frames beyond that
// would be dropped at the next draining anyway, and a busy event thread must
// not pile up full-screen pictures.
std::pair<Sender<TimedFrame>, Receiver<TimedFrame>> make_frame_channel();

void push_frame(FrameRing& ring, TimedFrame frame);

// Moves every frame waiting in the channel into the ring, without blocking.
void drain_frames(Receiver<TimedFrame>& frames, FrameRing& ring);

// The frame captured closest to `t`; an exact tie gives the earlier one.
const TimedFrame* nearest_frame(const FrameRing& ring, platform::MonoTime t);

// The capture thread's body: runs until `running` turns false or the event
// thread has dropped the receiver.
void run_continuous_capture(const platform::Platform& platform, std::shared_ptr<std::atomic<bool>> running,
                            Sender<TimedFrame> frames, std::chrono::nanoseconds interval,
                            std::optional<std::string> target);

void capture_debug_log(std::string_view text);

// A duration as the capture log shows it: "250ms", "1.5s", "0ns".
std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace sarvik::recorder
