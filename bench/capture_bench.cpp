// The capture thread's work per frame: one monitor capture, and for a step
// one JPEG write. Captures run against a private Xvfb server (skipped when
// Xvfb is missing); the JPEG input is a synthetic desktop-like picture.
//
//   build-bench/bench/capture_bench --benchmark_min_time=2
// (the first 4K captures set up shared memory; short runs overstate them)

#include <benchmark/benchmark.h>

#include <memory>

#include "platform/linux/linux_platform.h"
#include "recorder/screenshot.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

namespace {

using sarvik::platform::Image;
using sarvik::platform::Monitor;

// Window-like panels, gradients and fine detail, so the encoder works as on a
// real screen rather than on a flat colour.
Image desktop_like(std::uint32_t w, std::uint32_t h) {
  Image image(w, h);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const bool panel = (x / 400 + y / 300) % 2 == 0;
      const bool text = panel && (y % 18 < 11) && ((x * 7 + y * 13) % 11 < 4);
      p[0] = text ? 20 : std::uint8_t(panel ? 240 : x * 255 / w);
      p[1] = text ? 20 : std::uint8_t(panel ? 240 : y * 255 / h);
      p[2] = text ? 20 : std::uint8_t(panel ? 245 : 160);
      p[3] = 255;
    }
  }
  return image;
}

struct Server {
  sarvik::testing::Xvfb xvfb;
  bool ok = false;
  std::unique_ptr<sarvik::platform::Platform> platform;
  Server() {
    ok = xvfb.start("3840x2160x24");
    if (ok) platform = std::make_unique<sarvik::platform::Platform>(sarvik::platform::linux_platform(xvfb.display()));
  }
};

Server& server() {
  static Server s;
  return s;
}

void BM_CaptureMonitor(benchmark::State& state) {
  auto& s = server();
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
  auto& s = server();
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

BENCHMARK(BM_CaptureMonitor)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteJpeg)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureAndWriteJpeg)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
