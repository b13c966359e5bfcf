// The continuous capture's frames on a real X server: the screen's buffers
// are reused from capture to capture, and a frame must keep the picture it
// was captured with for as long as anyone holds it, on any thread.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "core/guard.h"
#include "platform/linux/linux_platform.h"
#include "recorder/pictures/capture.h"
#include "recorder/pictures/screenshot.h"
#include "support/needs.h"
#include "xvfb.h"

// Last: Xlib's macros clash with names above.
#include <X11/Xlib.h>

namespace sarvik {
namespace {

using namespace std::chrono_literals;
using recorder::CapturedFrame;
using recorder::ScreenFrame;
using recorder::TimedFrame;

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};

// 0xRRGGBB of picture pixel (x, y).
std::uint32_t rgb_at(const ScreenFrame& frame, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = frame.image.pixel(x, y);
  return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
}

// The one colour the whole picture shows, sampled over a grid; 0xFFFFFFFF
// when it shows more than one.
std::uint32_t uniform_colour(const CapturedFrame& frame) {
  ScreenFrame picture;
  frame.copy_to(picture);
  const std::uint32_t first = rgb_at(picture, 0, 0);
  for (std::uint32_t y = 0; y < picture.image.height; y += 7)
    for (std::uint32_t x = 0; x < picture.image.width; x += 7)
      if (rgb_at(picture, x, y) != first) return 0xFFFFFFFF;
  return first;
}

class FrameBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    SARVIK_NEEDS("xvfb");
    ASSERT_TRUE(server_.start("320x200x24"));
    painter_.reset(XOpenDisplay(server_.display().c_str()));
    ASSERT_TRUE(painter_);
    platform_ = platform::linux_platform(server_.display());
  }

  // The whole screen in one colour, done by the time this returns.
  void paint(std::uint32_t rgb) {
    Display* d = painter_.get();
    XSetWindowBackground(d, DefaultRootWindow(d), rgb);
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, False);
  }

  static std::uint32_t colour(int i) { return std::uint32_t(0x102030 + i * 0x010305) & 0xFFFFFF; }

  testing::Xvfb server_;
  std::unique_ptr<Display, DisplayCloser> painter_;
  platform::Platform platform_;
};

TEST_F(FrameBuffers, AFrameHeldPastLaterCapturesKeepsItsPicture) {
  paint(0xFF0000);
  auto held = recorder::capture_cursor_monitor_pixels(platform_);
  ASSERT_TRUE(held.ok()) << held.error();
  // Many more captures than the ring keeps, each of another screen, the
  // ring dropping its oldest as a recording's does: their buffers go round,
  // and the held one must not be among them.
  recorder::FrameRing ring;
  for (int i = 0; i < 3 * int(recorder::kFrameRingCapacity); ++i) {
    paint(colour(i));
    auto frame = recorder::capture_cursor_monitor_pixels(platform_);
    ASSERT_TRUE(frame.ok()) << frame.error();
    recorder::push_frame(ring, TimedFrame{std::move(*frame), platform::MonoTime(std::chrono::milliseconds(i))});
  }
  EXPECT_EQ(uniform_colour(*held), 0xFF0000u);
  // Each frame still in the ring shows the screen it was captured from.
  const int first = 3 * int(recorder::kFrameRingCapacity) - int(ring.size());
  for (std::size_t i = 0; i < ring.size(); ++i)
    EXPECT_EQ(uniform_colour(ring[i].frame), colour(first + int(i))) << "ring position " << i;
  // A direct capture, converted at once, shows the screen now.
  auto now = recorder::capture_cursor_monitor(platform_);
  ASSERT_TRUE(now.ok());
  EXPECT_EQ(rgb_at(*now, 5, 5), colour(3 * int(recorder::kFrameRingCapacity) - 1));
}

TEST_F(FrameBuffers, TheCaptureThreadFeedsARingThatConvertsOnAnotherThread) {
  // The capture thread takes buffers while this thread converts frames and
  // drops them, as the event thread does; every frame is one whole screen.
  auto running = std::make_shared<std::atomic<bool>>(true);
  auto [sender, receiver] = recorder::make_frame_channel();
  std::thread capture = spawn_thread("capture", [&, sender = std::move(sender)]() mutable {
    recorder::run_continuous_capture(platform_, running, std::move(sender), 5ms, std::nullopt);
  });
  recorder::FrameRing ring;
  std::vector<CapturedFrame> taken;
  std::size_t seen = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int painted = 0;
  while (seen < 120 && std::chrono::steady_clock::now() < deadline) {
    if (seen % 10 == 0) paint(colour(painted++));
    if (auto frame = receiver.recv_for(100ms)) {
      recorder::push_frame(ring, std::move(*frame));
      ++seen;
      // Now and then a step takes the newest frame and keeps it a while.
      if (seen % 15 == 0) taken.push_back(ring.back().frame);
      if (taken.size() > 3) taken.erase(taken.begin());
      EXPECT_NE(uniform_colour(ring.front().frame), 0xFFFFFFFFu) << "a torn frame";
    }
  }
  running->store(false);
  capture.join();
  EXPECT_GE(seen, 120u);
  for (const auto& frame : taken) EXPECT_NE(uniform_colour(frame), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace sarvik
