// Texts to and from the model in the translation and the simplification:
// - reading a fenced translation answer of 200 steps (about 200 KB) against
//   json::parse_strict of the bare object in the same run (counter `ratio`;
//   aim: 3);
// - format_steps_for_prompt over 200 steps (counter `us_per_step`; aim:
//   below 20).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "ai/translate.h"
#include "core/json_text.h"
#include "core/json_write.h"
#include "editor/simplify.h"

namespace sarvik {
namespace {

using Clock = std::chrono::steady_clock;

std::string translation_object() {
  std::string out = R"({"title":"Customer records","steps":[)";
  for (int i = 0; i < 200; ++i) {
    if (i) out += ',';
    std::string description = "Click the edit button in row " + std::to_string(i) + " of the customer list, then ";
    while (description.size() < 900) description += "check the contact details and save the changes. ";
    out += R"({"i":)" + std::to_string(i) + R"(,"t":)" + json::quote("Edit row " + std::to_string(i)) + R"(,"d":)" +
           json::quote(description) + "}";
  }
  return out + "]}";
}

void BM_ReadFencedTranslationVersusStrictParse(benchmark::State& state) {
  const std::string bare = translation_object();
  const std::string answer = "Here is the translation:\n```json\n" + bare + "\n```\n";
  double ours_s = 0, ref_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(ai::read_translation_answer(answer));
    ours_s += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    benchmark::DoNotOptimize(json::parse_strict(bare));
    ref_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["ratio"] = ours_s / ref_s;
  state.counters["answer_kib"] = double(answer.size()) / 1024.0;
}
BENCHMARK(BM_ReadFencedTranslationVersusStrictParse);

void BM_FormatStepsForPrompt(benchmark::State& state) {
  std::vector<editor::SimplifyStep> steps;
  for (int i = 0; i < 200; ++i) {
    steps.push_back(
        {"click", 100 + i, 200 + i, "客户信息表第 " + std::to_string(i) + " 页.xlsx - 表格处理软件",
         "点击 第 " + std::to_string(i) + " 行的编辑按钮",
         "在客户信息表中点击第 " + std::to_string(i) + " 行右侧的编辑按钮，打开该客户的详细资料对话框并检查联系方式"});
  }
  double total_s = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(editor::format_steps_for_prompt(steps, editor::kSimplifyVisionRules));
    total_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["us_per_step"] = total_s * 1e6 / double(state.iterations() * steps.size());
}
BENCHMARK(BM_FormatStepsForPrompt);

}  // namespace
}  // namespace sarvik

BENCHMARK_MAIN();
