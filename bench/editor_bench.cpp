// The editor's heaviest calls on a large recording: 200 steps with three
// 300 KB screenshot files each. load_recording's reply reads and
// Base64-encodes the files while it is sent; the opening reads the steps
// alone and then each screenshot by the picture route's reader;
// push_undo_snapshot plus edit_undo copy and rewrite the 200 step rows. Run each benchmark in its own process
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

// Hands a streamed reply out piece by piece as the bridge sends it, one
// reused buffer, and counts its bytes.
std::size_t drain(json::Stream stream) {
  std::size_t bytes = 0;
  std::string piece;
  for (;;) {
    piece.clear();
    const bool more = stream.next(piece);
    bytes += piece.size();
    if (!more) return bytes;
  }
}

// The command's reply as the bridge sends it: the streamed text, each
// picture read and encoded when the text reaches it. Argument 0: the whole
// reply (three pictures a step); 1: `screenshotOnly`, what the editor asked
// for before it fetched its pictures apart.
void BM_LoadRecordingReply(benchmark::State& state) {
  BigRecording big;
  if (!big.db) return state.SkipWithError("no database");
  const bool screenshot_only = state.range(0) == 1;
  const std::size_t min_bytes = screenshot_only ? kMinReplyBytes / 3 : kMinReplyBytes;
  std::size_t reply_bytes = 0;
  for (auto _ : state) {
    auto reply = load_recording_reply(*big.db, "r", screenshot_only);
    if (!reply) return state.SkipWithError(reply.error().c_str());
    reply_bytes = drain(std::move(reply).value());
    // A reply without its pictures measures nothing this benchmark claims.
    if (reply_bytes < min_bytes) return state.SkipWithError("the reply holds fewer pictures than stored");
  }
  state.counters["reply_mb"] = double(reply_bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_LoadRecordingReply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The editor's opening now: the steps without pictures, then each step's
// screenshot as its bytes, as the picture route reads them. steps_ms is the
// part before the first step can show (with its picture).
void BM_LoadStepsThenPictures(benchmark::State& state) {
  BigRecording big;
  if (!big.db) return state.SkipWithError("no database");
  double steps_ms = 0;
  std::size_t reply_bytes = 0;
  std::size_t picture_bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto reply = load_recording_reply(*big.db, "r", true, true);
    if (!reply) return state.SkipWithError(reply.error().c_str());
    reply_bytes = drain(std::move(reply).value());
    picture_bytes = 0;
    for (int i = 0; i < kSteps; ++i) {
      auto bytes = read_step_screenshot(*big.db, "step-" + std::to_string(i));
      if (!bytes) return state.SkipWithError("a picture was not served");
      picture_bytes += bytes->size();
      if (i == 0)
        steps_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    if (picture_bytes < std::size_t(kSteps) * kShotBytes) return state.SkipWithError("fewer picture bytes than stored");
  }
  state.counters["steps_ms"] = steps_ms / double(state.iterations());
  state.counters["reply_kb"] = double(reply_bytes) / 1024.0;
  state.counters["pictures_mb"] = double(picture_bytes) / (1024.0 * 1024.0);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_LoadStepsThenPictures)->Unit(benchmark::kMillisecond);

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
