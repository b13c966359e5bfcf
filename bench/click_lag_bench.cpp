// How far the event thread falls behind a fast user: 20 clicks at 4 clicks a
// second over a window full of text, each click's anchor recognised by
// Tesseract (nothing accessible is under the point, so the text near it is
// read). The lag of a click is the time from its press until its step is in
// the run's list; the hooks, the capture and the event thread run as in a
// recording, on the simulated world with the real clock. The reference, in
// the same run, is one click made while the thread has nothing else to do:
// a thread that keeps up shows a median near 1x and no growth from the first
// click to the last.
//
//   build-bench/bench/click_lag_bench [clicks] [interval_ms]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/tesseract_ocr.h"
#include "platform/sim/sim_platform.h"
#include "platform/system_clock.h"
#include "recorder/ocr_render.h"
#include "support/temp_dir.h"
#include "x11/recording_run.h"

namespace {

using namespace sarvik;
using Clock = std::chrono::steady_clock;
using platform::MouseButton;
using platform::RawMouseEvent;

// A page of English text lines over the whole screen, as a text editor shows.
platform::Image text_page() {
  std::vector<recorder::testing::TextLineSpec> lines;
  const char* words[] = {"Quarterly report: revenue by region", "Click Save to keep your changes",
                         "Search settings and preferences", "Account name: sarvik.user@example.com",
                         "File  Edit  View  Insert  Format  Tools  Help"};
  for (int row = 0; row < 16; ++row) {
    lines.push_back({words[row % 5], 40, 40 + row * 64, 18});
    lines.push_back({words[(row + 2) % 5], 1000, 40 + row * 64, 18});
  }
  return recorder::testing::render_text_lines(1920, 1080, lines).image;
}

struct World {
  testing::TempDir home;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  platform::SimPlatform sim{std::make_shared<platform::SystemClock>()};
  platform::Platform platform;

  World() {
    sim.set_process(10, "/usr/bin/notes");
    sim.add_window(platform::SimWindow{
        .id = 1, .pid = 10, .title = std::string("Report - Notes"), .class_name = "Edit", .rect = {0, 0, 1920, 1080}});
    sim.set_foreground(1);
    sim.set_frame_source([page = text_page()](const platform::Monitor&, platform::MonoTime) { return page; });
    platform = sim.platform();
    platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  }
};

// A point on a text line, a different one for every click so that no two
// make a double click.
platform::Point point_of(int i) { return {120 + (i % 2) * 960 + (i % 7) * 40, 48 + (i % 16) * 64}; }

// Presses at `interval` and returns each click's lag, in order.
std::vector<double> run_clicks(World& world, int clicks, std::chrono::milliseconds interval) {
  testing::RecordingRun run(world.platform);
  std::vector<Clock::time_point> pressed;
  std::vector<double> lags;
  const auto start = Clock::now();
  std::size_t seen = 0;
  while (lags.size() < std::size_t(clicks)) {
    const auto now = Clock::now();
    if (pressed.size() < std::size_t(clicks) && now >= start + interval * pressed.size()) {
      const platform::Point p = point_of(int(pressed.size()));
      world.sim.push_input(RawMouseEvent{.button = MouseButton::left, .up = false, .point = p});
      world.sim.push_input(RawMouseEvent{.button = MouseButton::left, .up = true, .point = p});
      pressed.push_back(now);
    }
    const std::size_t have = run.steps().size();
    for (; seen < have && seen < pressed.size(); ++seen)
      lags.push_back(std::chrono::duration<double, std::milli>(now - pressed[seen]).count());
    if (now - start > std::chrono::minutes(5)) break;  // a thread that never catches up
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.stop();
  return lags;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int clicks = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20;
  const auto interval = std::chrono::milliseconds(argc > 2 ? std::max(1, std::atoi(argv[2])) : 250);
  World world;

  // Warm: the first recognition of a thread loads its languages.
  (void)run_clicks(world, 1, interval);
  const std::vector<double> alone = run_clicks(world, 1, interval);
  const std::vector<double> lags = run_clicks(world, clicks, interval);
  if (alone.empty() || lags.size() < std::size_t(clicks)) {
    std::printf("only %zu of %d steps were stored\n", lags.size(), clicks);
    return 1;
  }
  const double reference = alone[0];
  const double mid = median(lags);
  const double worst = *std::max_element(lags.begin(), lags.end());
  std::printf("%d clicks every %lld ms over text, lag from press to stored step:\n", clicks,
              static_cast<long long>(interval.count()));
  std::printf("  one click alone (reference) %8.1f ms\n", reference);
  std::printf("  median                      %8.1f ms  (%.2fx)\n", mid, mid / reference);
  std::printf("  worst                       %8.1f ms  (%.2fx)\n", worst, worst / reference);
  std::printf("  first click                 %8.1f ms  (%.2fx)\n", lags.front(), lags.front() / reference);
  std::printf("  last click                  %8.1f ms  (%.2fx)\n", lags.back(), lags.back() / reference);
  std::printf("  every click:");
  for (double lag : lags) std::printf(" %.0f", lag);
  std::printf("\n");
  return 0;
}
