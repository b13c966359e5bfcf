// The step texts' model input and output, each against a reference measured
// in the same run (counter `ratio`, this system's time over the reference's):
// - sanitize_text over 1,000 step texts of about 100 characters against one
//   RE2::GlobalReplace of the 19-digit pattern over the same texts; a ratio
//   within 10 shows the seven patterns are compiled once, not per call;
// - parse_step_output on clean, fenced and tolerant answers of about 1 KB,
//   the clean one against json::parse_strict of the same text (aim: 3).

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/parse.h"
#include "ai/sanitize.h"
#include "core/json_text.h"

namespace sarvik::ai {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> step_texts() {
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) {
    std::string t = "在「客户信息」窗口中点击第 " + std::to_string(i) + " 行的编辑按钮，联系人 user" +
                    std::to_string(i) + "@example.com，电话 1381234" + std::to_string(1000 + i % 9000);
    while (t.size() < 200) t += " 然后保存";
    out.push_back(std::move(t));
  }
  return out;
}

void BM_SanitizeVersusOneGlobalReplace(benchmark::State& state) {
  const auto texts = step_texts();
  const RE2 reference(R"(\p{Nd}{19})");
  double ours_s = 0, ref_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const auto& t : texts) benchmark::DoNotOptimize(sanitize_text(t));
    ours_s += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    for (const auto& t : texts) {
      std::string copy = t;
      RE2::GlobalReplace(&copy, reference, "[已隐藏]");
      benchmark::DoNotOptimize(copy);
    }
    ref_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = ours_s / ref_s;
}
BENCHMARK(BM_SanitizeVersusOneGlobalReplace);

std::string clean_answer() {
  std::string description(900, 'x');
  return R"({"title":"点击保存","description":")" + description + R"(","action_type":"click","tip":"注意"})";
}

void BM_ParseCleanVersusStrictParse(benchmark::State& state) {
  const std::string answer = clean_answer();
  double ours_s = 0, ref_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(parse_step_output(answer, "click"));
    ours_s += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    benchmark::DoNotOptimize(json::parse_strict(answer));
    ref_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = ours_s / ref_s;
}
BENCHMARK(BM_ParseCleanVersusStrictParse);

void BM_ParseFenced(benchmark::State& state) {
  const std::string answer = "结果如下：\n```json\n" + clean_answer() + "\n```\n";
  for (auto _ : state) benchmark::DoNotOptimize(parse_step_output(answer, "click"));
}
BENCHMARK(BM_ParseFenced);

void BM_ParseTolerant(benchmark::State& state) {
  // No tip: both decodings fail and the fields are picked one by one.
  const std::string answer =
      R"({"title":"点击保存","description":")" + std::string(900, 'x') + R"(","action_type":"click"})";
  for (auto _ : state) benchmark::DoNotOptimize(parse_step_output(answer, "click"));
}
BENCHMARK(BM_ParseTolerant);

}  // namespace
}  // namespace sarvik::ai

BENCHMARK_MAIN();
