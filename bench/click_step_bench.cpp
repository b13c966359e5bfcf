// The click builder end to end against its floor: one monitor capture and
// the two JPEG files a click writes. The builder takes its picture from the
// ring (a desktop-like 1080p frame) on the simulated platform; text
// recognition is left out — once because nothing is under the point (no
// anchor), once with an anchor whose recognition answers at once, so the
// crop file and the click template are counted. The floor captures from a
// private Xvfb server (skipped when Xvfb is missing).
//
//   build-bench/bench/click_step_bench --benchmark_min_time=2

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "platform/linux/linux_platform.h"
#include "platform/sim/sim_platform.h"
#include "recorder/builders/click_step.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

#include "bench_images.h"

namespace {

namespace fs = std::filesystem;
using sarvik::platform::Image;
using sarvik::platform::Monitor;
using sarvik::platform::SimPlatform;
using sarvik::platform::SimWindow;
using namespace sarvik::recorder;

using sarvik::bench::desktop_like;

class NoLines : public sarvik::platform::OcrEngine {
 public:
  sarvik::Result<std::vector<sarvik::platform::OcrTextLine>> recognize(
      const Image&, const sarvik::platform::OcrCancelCheck&) override {
    return std::vector<sarvik::platform::OcrTextLine>{};
  }
};

class InstantOcr : public sarvik::platform::Ocr {
 public:
  sarvik::Result<std::shared_ptr<sarvik::platform::OcrEngine>> engine_for_user_languages() override {
    return std::shared_ptr<sarvik::platform::OcrEngine>(engine_);
  }
  sarvik::Result<std::shared_ptr<sarvik::platform::OcrEngine>> engine_for_language(std::string_view) override {
    return std::shared_ptr<sarvik::platform::OcrEngine>(engine_);
  }

 private:
  std::shared_ptr<NoLines> engine_ = std::make_shared<NoLines>();
};

// Screenshots go to a private folder, emptied outside the timed part.
struct Files {
  sarvik::testing::TempDir home;
  sarvik::testing::ScopedEnv data_home{"XDG_DATA_HOME", home.path().string()};
  void clear() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(sarvik::testing::screenshots_folder(), ec)) fs::remove(e.path(), ec);
  }
};

void run_click(benchmark::State& state, bool with_anchor) {
  Files files;
  SimPlatform sim;
  sarvik::platform::Platform platform = sim.platform();
  if (with_anchor) {
    sim.add_window(SimWindow{
        .id = 1, .pid = 10, .title = std::string("Report - Notes"), .class_name = "Edit", .rect = {0, 0, 1920, 1080}});
    sim.set_foreground(1);
    platform.ocr = std::make_shared<InstantOcr>();
  }
  FrameRing ring;
  push_frame(ring, TimedFrame{ScreenFrame{desktop_like(1920, 1080), 0, 0}, sim.clock().now()});
  const RecorderShared shared{
      sarvik::testing::temp_screenshot_store(), {}, std::make_shared<RecordingGeneration>(), {}};
  for (auto _ : state) {
    auto step = record_click_step(platform, shared, 700, 420, sim.clock().now(), ring, false, "left",
                                  std::string("Report - Notes"));
    if (!step) return state.SkipWithError("no step");
    benchmark::DoNotOptimize(step->id.data());
    state.PauseTiming();
    files.clear();
    state.ResumeTiming();
  }
}

void BM_ClickStepNoAnchor(benchmark::State& state) { run_click(state, false); }
void BM_ClickStepAnchorInstantOcr(benchmark::State& state) { run_click(state, true); }

struct Server {
  sarvik::testing::Xvfb xvfb;
  bool ok = false;
  std::unique_ptr<sarvik::platform::Platform> platform;
  Server() {
    ok = xvfb.start("1920x1080x24");
    if (ok) platform = std::make_unique<sarvik::platform::Platform>(sarvik::platform::linux_platform(xvfb.display()));
  }
};

void BM_CaptureAndTwoJpegs(benchmark::State& state) {
  static Server server;
  if (!server.ok) return state.SkipWithError("Xvfb is not available");
  Files files;
  const Monitor m{0, 0, 1920, 1080, true};
  const Image content = desktop_like(m.width, m.height);
  const auto store = sarvik::testing::temp_screenshot_store();
  for (auto _ : state) {
    auto image = server.platform->screen->capture_monitor(m);
    if (!image) return state.SkipWithError(image.error().c_str());
    // The encoder's cost depends on what the screen shows, so the captured
    // picture takes the same content as the builder's frame.
    std::copy(content.rgba.begin(), content.rgba.end(), image->rgba.begin());
    for (const char* prefix : {"click_before", "click"}) {
      auto written = write_jpeg(*image, store->reserve(prefix));
      if (!written) return state.SkipWithError(written.error().c_str());
    }
    state.PauseTiming();
    files.clear();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ClickStepNoAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClickStepAnchorInstantOcr)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureAndTwoJpegs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
