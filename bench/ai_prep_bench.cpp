// prepare_steps_for_ai over 200 steps, each with a 1080p before and after
// JPEG, against a reference measured in the same run: one decode_image of
// the step's screenshot plus one whole-picture encode_jpeg at 85 (counter
// `ratio`, this system's time per step over the reference's; aim: 3). The
// counters `peak_rss_mib` (the process's peak resident size after the run)
// and `input_mib` (the Base64 pictures handed in) show what the 200 steps
// cost in memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/pipeline.h"
#include "bench_images.h"
#include "core/base64.h"
#include "core/image_codec.h"

namespace sarvik::ai {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kSteps = 200;

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

std::vector<AiStepInput> steps_with_pictures(const std::vector<std::string>& shots) {
  std::vector<AiStepInput> steps(kSteps);
  for (int i = 0; i < kSteps; ++i) {
    AiStepInput& s = steps[std::size_t(i)];
    s.title = "点击第 " + std::to_string(i) + " 行的编辑按钮";
    s.description = "联系人 user" + std::to_string(i) + "@example.com，电话 13812345678";
    s.window_title = "客户信息 - Google Chrome";
    s.action_type = "click";
    s.x = 200 + (i * 37) % 1500;
    s.y = 150 + (i * 53) % 800;
    s.screenshot = shots[std::size_t(i) % shots.size()];
    s.before_screenshot = shots[std::size_t(i + 1) % shots.size()];
  }
  return steps;
}

void BM_PrepareStepsVersusDecodeAndEncode(benchmark::State& state) {
  // A few distinct files reused over the steps: each step still decodes and
  // encodes its own copy, and the input stays at 200 steps' worth of text.
  std::vector<std::string> shots;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) shots.push_back(base64::encode(bench::screenshot_jpeg(seed)));
  double input_bytes = 0;
  for (const auto& s : steps_with_pictures(shots))
    input_bytes += double(s.screenshot.size() + s.before_screenshot.size());
  double ours_s = 0, ref_s = 0;
  for (auto _ : state) {
    auto steps = steps_with_pictures(shots);
    auto start = Clock::now();
    auto prepared = prepare_steps_for_ai(std::move(steps));
    ours_s += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(prepared);

    start = Clock::now();
    for (int i = 0; i < kSteps; ++i) {
      const std::string& shot = shots[std::size_t(i) % shots.size()];
      auto bytes = base64::decode(shot);
      auto pixels = codec::decode_image(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
      benchmark::DoNotOptimize(codec::encode_jpeg(pixels->width, pixels->height, pixels->rgba.data(), 85));
    }
    ref_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = ours_s / ref_s;
  state.counters["per_step_ms"] = ours_s * 1000.0 / double(state.iterations() * kSteps);
  state.counters["input_mib"] = input_bytes / (1024.0 * 1024.0);
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_PrepareStepsVersusDecodeAndEncode)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace sarvik::ai

BENCHMARK_MAIN();
