// The editor's heaviest calls on a large recording: 200 steps with three
// 300 KB screenshot files each. load_recording reads and Base64-encodes all
// 600 files under the lock; push_undo_snapshot plus edit_undo copy and
// rewrite the 200 step rows. Run each benchmark in its own process
// (--benchmark_filter) for a clean peak_rss_mb figure.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <random>

#include "core/json_write.h"
#include "db/database.h"
#include "editor/commands.h"
#include "editor/history.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::editor {
namespace {

constexpr int kSteps = 200;
constexpr std::size_t kShotBytes = 300 * 1024;
constexpr std::size_t kMinReplyBytes = std::size_t(kSteps) * 3 * kShotBytes * 4 / 3;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

// The pictures lie in the screenshot folder of the data folder the
// environment names, the only place load_recording reads pictures from.
struct BigRecording {
  testing::TempDir tmp;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", (tmp / "data").string()};
  std::unique_ptr<db::DbState> db;

  BigRecording() {
    const auto folder = sarvik::testing::screenshots_folder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto conn = db::open_shared_connection(tmp / "sarvik.db");
    if (!conn) return;
    db = std::make_unique<db::DbState>(std::move(conn).value(), sarvik::testing::temp_screenshot_store());
    auto guard = db->lock();
    db::Connection& c = **guard;
    (void)c.execute_batch("INSERT INTO recordings (id, title) VALUES ('r', 'big'); BEGIN");
    std::mt19937 random(7);
    std::string bytes(kShotBytes, '\0');
    for (int i = 0; i < kSteps; ++i) {
      std::string paths[3];
      for (int k = 0; k < 3; ++k) {
        for (auto& b : bytes) b = char(random());
        paths[k] = (folder / ("shot_" + std::to_string(i) + "_" + std::to_string(k) + ".jpg")).string();
        std::ofstream(paths[k], std::ios::binary) << bytes;
      }
      auto insert = c.prepare(
          "INSERT INTO steps (id, recording_id, order_index, step_number, title, description, screenshot_path, "
          "before_screenshot_path, after_screenshot_path, window_title) VALUES (?1, 'r', ?2, ?3, ?4, ?5, ?6, ?7, "
          "?8, 'window')");
      (void)insert->bind_all("step-" + std::to_string(i), i, i + 1, "点击 确定 " + std::to_string(i),
                             std::string(200, 'd'), paths[0], paths[1], paths[2]);
      (void)insert->run();
    }
    (void)c.execute_batch("COMMIT");
  }
};

void BM_LoadRecording(benchmark::State& state) {
  BigRecording big;
  if (!big.db) return state.SkipWithError("no database");
  std::size_t reply_bytes = 0;
  double load_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto loaded = load_recording(*big.db, "r");
    load_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!loaded) return state.SkipWithError(loaded.error().c_str());
    // What the dispatcher does with the reply.
    reply_bytes = json::write(serialize_recording_with_steps(std::move(loaded).value())).size();
    benchmark::DoNotOptimize(reply_bytes);
    // Every picture must be in the reply as Base64; a reply without them
    // measures nothing this benchmark claims.
    if (reply_bytes < kMinReplyBytes) return state.SkipWithError("the reply holds fewer pictures than stored");
  }
  state.counters["load_only_ms"] = load_ms / double(state.iterations());
  state.counters["reply_mb"] = double(reply_bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_LoadRecording)->Unit(benchmark::kMillisecond);

void BM_PushUndoSnapshotAndUndo(benchmark::State& state) {
  BigRecording big;
  if (!big.db) return state.SkipWithError("no database");
  for (auto _ : state) {
    {
      auto guard = big.db->lock();
      auto pushed = push_undo_snapshot(**guard, "r");
      if (!pushed) return state.SkipWithError(pushed.error().c_str());
    }
    auto undone = edit_undo(*big.db, "r");
    if (!undone) return state.SkipWithError(undone.error().c_str());
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_PushUndoSnapshotAndUndo)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sarvik::editor

BENCHMARK_MAIN();
