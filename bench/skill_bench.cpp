// The skill package at the size of a large recording. A small tool rather
// than Google Benchmark, since each figure is a ratio against a reference run
// in the same process:
//   - writing a 200-step package (300 KB JPEG pictures, 200 step records)
//     against `cp` of the same 200 pictures (target: within 1.5x);
//   - `load_skill_package` of a package whose steps.json holds 10,000
//     records against `json::parse_strict` of the same text (target: within 2x).
// Run `make bench && build-bench/bench/skill_bench`.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/json_text.h"
#include "core/json_write.h"
#include "export/skill_package.h"
#include "export/skill_reader.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr int kSteps = 200;
constexpr int kRecords = 10000;
constexpr int kRounds = 3;
constexpr int kReadRepeats = 5;

const ExportRecording kRecording{"bench-0001", "Skill benchmark 技能", "app", "2025-01-31 08:45:12", kSteps};

SkillStepData record(std::int32_t n) {
  SkillStepData r;
  r.n = n;
  r.action = n % 3 ? "click" : "type";
  r.intent = "点击「按钮 " + std::to_string(n) + "」";
  r.window = "Main window";
  r.point = SkillPoint(n % 1920, n % 1080);
  if (n % 3 == 0) r.text = "typed text " + std::to_string(n);
  r.anchor = parse_skill_anchor(R"({"name": "OK", "role": "button", "rect": [10, 20, 80, 24], "ratio": 0.5})");
  return r;
}

SkillStepMap records_of(int count) {
  SkillStepMap out;
  for (int n = 1; n <= count; ++n) out[n] = record(n);
  return out;
}

int run() {
  sarvik::testing::TempDir tmp;
  sarvik::testing::ScopedEnv data_home("XDG_DATA_HOME", tmp.path().string());
  const fs::path shots = data_screenshots();
  write_screenshots(shots, kSteps);
  const std::vector<db::StepRow> steps = steps_of(shots, kSteps);
  const fs::path package = tmp / "package";
  const fs::path copy = tmp / "copy";
  fs::create_directories(package);
  fs::create_directories(copy);

  const std::string cp_command = "cp '" + shots.string() + "'/shot_*.jpg '" + copy.string() + "'/";
  double best_write = 1e9, best_cp = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto written = write_skill_package(package / "SKILL.md", kRecording, steps, {}, records_of(kSteps));
    best_write = std::min(best_write, seconds_since(start));
    if (!written) {
      std::fprintf(stderr, "write failed: %s\n", written.error().c_str());
      return 1;
    }
    start = Clock::now();
    if (std::system(cp_command.c_str()) != 0) {
      std::fprintf(stderr, "cp failed\n");
      return 1;
    }
    best_cp = std::min(best_cp, seconds_since(start));
  }
  std::printf("write: package %.3f s, cp %.3f s, ratio %.2f (target <= 1.5)\n", best_write, best_cp,
              best_write / best_cp);

  // A package with 10,000 records; only steps.json is large.
  json::Value file = json::Value::object();
  json::Value list = json::Value::array();
  for (const auto& [n, r] : records_of(kRecords)) list.push_back(serialize_skill_step(r));
  file["steps"] = std::move(list);
  file["title"] = kRecording.title;
  const std::string text = json::write_pretty_sorted(file);
  std::ofstream(package / "steps.json", std::ios::binary) << text;

  double best_load = 1e9, best_parse = 1e9;
  std::size_t count = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < kReadRepeats; ++i) {
      auto loaded = load_skill_package(package.string());
      if (!loaded) {
        std::fprintf(stderr, "load failed: %s\n", loaded.error().c_str());
        return 1;
      }
      count = loaded->at("step_count").get<std::size_t>();
    }
    best_load = std::min(best_load, seconds_since(start) / kReadRepeats);
    start = Clock::now();
    for (int i = 0; i < kReadRepeats; ++i) {
      if (!json::parse_strict(text)) return 1;
    }
    best_parse = std::min(best_parse, seconds_since(start) / kReadRepeats);
  }
  std::printf("read: %zu records, %.1f MiB, load_skill_package %.1f ms, parse_strict %.1f ms, ratio %.2f (target <= 2)\n",
              count, double(text.size()) / (1 << 20), best_load * 1e3, best_parse * 1e3, best_load / best_parse);
  return 0;
}

}  // namespace
}  // namespace sarvik::exporting

int main() { return sarvik::exporting::run(); }
