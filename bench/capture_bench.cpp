// The capture thread's work per frame: one monitor capture, and for a step
// one JPEG write. Captures run against a private Xvfb server (skipped when
// Xvfb is missing); the JPEG input is a synthetic desktop-like picture.
//
//   build-bench/bench/capture_bench --benchmark_min_time=2
// (the first 4K captures set up shared memory; short runs overstate them)
//
// BM_CaptureThreadCpu runs the continuous capture thread for a whole minute
// on a 1080p screen and reports the share of one core it used (goal: at most
// 2 %); SARVIK_CAPTURE_BENCH_SECONDS shortens the run. Beside it, at the same
// cadence, a reference thread takes each frame as a new RGBA picture (one
// capture and one conversion a frame, as a step's direct capture does), and
// `ratio_to_reference` is the capture thread's CPU over the reference's: the
// machine's load moves both alike. Pin the run to a few cores with taskset.

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/guard.h"
#include "platform/linux/linux_platform.h"
#include "recorder/pictures/capture.h"
#include "recorder/pictures/screenshot.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

#include "bench_images.h"
#include "load_now.h"

namespace {

using sarvik::platform::Image;
using sarvik::platform::Monitor;

using sarvik::bench::desktop_like;

struct Server {
  std::string screen;
  sarvik::testing::Xvfb xvfb;
  bool ok = false;
  std::unique_ptr<sarvik::platform::Platform> platform;
  explicit Server(std::string size) : screen(std::move(size)) {
    ok = xvfb.start(screen.c_str());
    if (ok) platform = std::make_unique<sarvik::platform::Platform>(sarvik::platform::linux_platform(xvfb.display()));
  }
  ~Server() {
    // The platform's connections go before their server.
    platform.reset();
  }
};

// One Xvfb at a time, of the screen size asked for: a benchmark that needs
// another size ends the server before it starts its own, so no server runs
// beside the one measured (two at once also held both screens' memory).
Server& server(const char* screen) {
  static std::unique_ptr<Server> s;
  if (!s || s->screen != screen) {
    s.reset();
    s = std::make_unique<Server>(screen);
  }
  return *s;
}

constexpr const char* kScreen4k = "3840x2160x24";

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_CaptureMonitor(benchmark::State& state) {
  auto& s = server(kScreen4k);
  if (!s.ok) return state.SkipWithError("Xvfb is not available");
  const Monitor m{0, 0, std::uint32_t(state.range(0)), std::uint32_t(state.range(1)), true};
  for (auto _ : state) {
    auto image = s.platform->screen->capture_monitor(m);
    if (!image) return state.SkipWithError(image.error().c_str());
    benchmark::DoNotOptimize(image->rgba.data());
  }
}

void BM_WriteJpeg(benchmark::State& state) {
  sarvik::testing::TempDir dir;
  const Image image = desktop_like(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
  for (auto _ : state) {
    auto written = sarvik::recorder::write_jpeg(image, dir / "frame.jpg");
    if (!written) return state.SkipWithError(written.error().c_str());
  }
}

void BM_CaptureAndWriteJpeg(benchmark::State& state) {
  auto& s = server(kScreen4k);
  if (!s.ok) return state.SkipWithError("Xvfb is not available");
  sarvik::testing::TempDir dir;
  const Monitor m{0, 0, std::uint32_t(state.range(0)), std::uint32_t(state.range(1)), true};
  const Image content = desktop_like(m.width, m.height);
  for (auto _ : state) {
    auto image = s.platform->screen->capture_monitor(m);
    if (!image) return state.SkipWithError(image.error().c_str());
    // The captured picture is replaced by desktop-like content of the same
    // size, as the encoder's cost depends on what the screen shows.
    std::copy(content.rgba.begin(), content.rgba.end(), image->rgba.begin());
    auto written = sarvik::recorder::write_jpeg(*image, dir / "frame.jpg");
    if (!written) return state.SkipWithError(written.error().c_str());
  }
}

// The capture thread as a recording runs it, one frame every 250 ms, with a
// receiver that drains the frames the way the event thread does. Only the
// capture thread's own CPU time counts, and the reference thread's beside it.
void BM_CaptureThreadCpu(benchmark::State& state) {
  auto& s = server("1920x1080x24");
  if (!s.ok) return state.SkipWithError("Xvfb is not available");
  const char* seconds_env = std::getenv("SARVIK_CAPTURE_BENCH_SECONDS");
  const auto run_for = std::chrono::seconds(seconds_env ? std::atoi(seconds_env) : 60);
  const Monitor m{0, 0, 1920, 1080, true};
  for (auto _ : state) {
    auto running = std::make_shared<std::atomic<bool>>(true);
    auto [sender, receiver] = sarvik::recorder::make_frame_channel();
    double cpu = 0, reference_cpu = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread capture = sarvik::spawn_thread("capture", [&, sender = std::move(sender)]() mutable {
      const double before = thread_cpu_seconds();
      sarvik::recorder::run_continuous_capture(*s.platform, running, std::move(sender),
                                               sarvik::recorder::kCaptureInterval, std::nullopt);
      cpu = thread_cpu_seconds() - before;
    });
    std::thread reference = sarvik::spawn_thread("reference", [&] {
      const double before = thread_cpu_seconds();
      auto next = std::chrono::steady_clock::now();
      while (running->load()) {
        auto image = s.platform->screen->capture_monitor(m);
        benchmark::DoNotOptimize(image);
        next += sarvik::recorder::kCaptureInterval;
        std::this_thread::sleep_until(next);
      }
      reference_cpu = thread_cpu_seconds() - before;
    });
    sarvik::recorder::FrameRing ring;
    std::int64_t frames = 0;
    while (std::chrono::steady_clock::now() - start < run_for) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (auto& frame : receiver.drain()) {
        sarvik::recorder::push_frame(ring, std::move(frame));
        ++frames;
      }
    }
    running->store(false);
    capture.join();
    reference.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(wall);
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.counters["reference_cpu_percent"] = 100.0 * reference_cpu / wall;
    state.counters["ratio_to_reference"] = reference_cpu > 0 ? cpu / reference_cpu : 0.0;
    state.counters["frames"] = double(frames);
    state.counters["cpu_ms_per_frame"] = frames ? 1000.0 * cpu / double(frames) : 0.0;
    state.SetLabel("load " + sarvik::bench::load_now());
  }
}

BENCHMARK(BM_CaptureMonitor)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJpeg)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureAndWriteJpeg)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureThreadCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
