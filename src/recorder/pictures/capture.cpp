#include "recorder/pictures/capture.h"

#include <algorithm>

#include "core/logs.h"

namespace sarvik::recorder {

namespace {

// `value` / `unit` with the fraction's trailing zeros dropped.
std::string scaled(std::int64_t value, std::int64_t unit, const char* suffix) {
  std::string out = std::to_string(value / unit);
  std::int64_t rest = value % unit;
  if (rest != 0) {
    std::string digits = std::to_string(rest);
    std::string fraction = std::string(std::to_string(unit).size() - 1 - digits.size(), '0') + digits;
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + suffix;
}

std::string describe_target(const std::optional<std::string>& target) {
  if (!target) return "None";
  std::string quoted;
  for (char c : *target) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Some(\"" + quoted + "\")";
}

// The monitor's pixels stay as the screen gave them: only a frame a step
// takes is converted. A composite is drawn in RGBA anyway.
Result<CapturedFrame> capture_frame(const platform::Platform& platform, const std::optional<std::string>& target) {
  if (!target) return capture_cursor_monitor_pixels(platform);
  auto composite = capture_target_window_composite(platform, *target);
  if (!composite) return std::move(composite).take_error();
  return CapturedFrame(std::move(*composite));
}

}  // namespace

std::string format_duration(std::chrono::nanoseconds duration) {
  const std::int64_t ns = duration.count();
  if (ns >= 1'000'000'000) return scaled(ns, 1'000'000'000, "s");
  if (ns >= 1'000'000) return scaled(ns, 1'000'000, "ms");
  if (ns >= 1'000) return scaled(ns, 1'000, "µs");
  return std::to_string(ns) + "ns";
}

std::pair<Sender<TimedFrame>, Receiver<TimedFrame>> make_frame_channel() {
  return make_channel<TimedFrame>(kFrameRingCapacity);
}

void push_frame(FrameRing& ring, TimedFrame frame) {
  while (ring.size() >= kFrameRingCapacity) ring.pop_front();
  ring.push_back(std::move(frame));
}

void drain_frames(Receiver<TimedFrame>& frames, FrameRing& ring) {
  for (auto& frame : frames.drain()) push_frame(ring, std::move(frame));
}

const TimedFrame* nearest_frame(const FrameRing& ring, platform::MonoTime t) {
  if (ring.empty()) return nullptr;
  const auto later =
      std::partition_point(ring.begin(), ring.end(), [&](const TimedFrame& f) { return f.captured_at < t; });
  if (later == ring.begin()) return &ring.front();
  if (later == ring.end()) return &ring.back();
  const auto earlier = later - 1;
  return (t - earlier->captured_at) <= (later->captured_at - t) ? &*earlier : &*later;
}

void capture_debug_log(std::string_view text) { debug_log(text); }

void run_continuous_capture(const platform::Platform& platform, std::shared_ptr<std::atomic<bool>> running,
                            Sender<TimedFrame> frames, std::chrono::nanoseconds interval,
                            std::optional<std::string> target) {
  capture_debug_log("[CAPTURE] continuous capture thread started (interval: " + format_duration(interval) +
                    ", target: " + one_line(describe_target(target)) + ")");
  platform::Clock& clock = *platform.clock;
  while (running->load()) {
    const platform::MonoTime t0 = clock.now();
    auto frame = capture_frame(platform, target);
    if (frame) {
      if (!frames.send(TimedFrame{std::move(*frame), clock.now()})) {
        capture_debug_log("[CAPTURE] frame channel closed, exiting");
        break;
      }
    } else {
      capture_debug_log("[CAPTURE] frame capture failed: " + one_line(frame.error()));
    }
    // Sleep only for the rest of the interval, so a slow capture does not
    // stretch the cadence.
    const auto spent = clock.now() - t0;
    if (spent < interval) clock.sleep_for(interval - spent);
  }
  capture_debug_log("[CAPTURE] capture thread exiting");
}

}  // namespace sarvik::recorder
