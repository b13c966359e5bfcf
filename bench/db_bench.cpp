// Storage speed: saving, listing, loading one recording's steps and deleting
// a recording in a file of 1,000 recordings x 200 steps, with and without the
// steps(recording_id, order_index) index.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "core/uuid.h"
#include "db/commands.h"
#include "db/database.h"
#include "db/recordings.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::db {
namespace {

namespace fs = std::filesystem;

sarvik::testing::TempDir& bench_dir() {
  static sarvik::testing::TempDir dir;
  return dir;
}

RecordingSave make_recording(std::string id, int steps) {
  RecordingSave r{std::move(id), "录制", "app", std::nullopt, {}};
  for (int i = 0; i < steps; ++i) {
    StepRow s;
    s.order_index = i;
    s.step_number = i + 1;
    s.title = "点击 按钮 " + std::to_string(i);
    s.description = "在窗口中点击按钮以继续下一步操作";
    s.action_type = "click";
    s.screenshot_path = "/nonexistent/main_" + std::to_string(i) + ".jpg";
    s.before_screenshot_path = "/nonexistent/before_" + std::to_string(i) + ".jpg";
    s.x = 100 + i;
    s.y = 200 + i;
    s.timestamp = 1700000000000 + i;
    s.window_title = "窗口";
    s.uia_anchor = R"({"cls":"Button","fx":0.5,"fy":0.5,"name":"OK"})";
    r.steps.push_back(std::move(s));
  }
  return r;
}

void BM_SaveRecording200Steps(benchmark::State& state) {
  auto conn = open_shared_connection(bench_dir() / "save.db").value();
  const RecordingSave base = make_recording("", 200);
  for (auto _ : state) {
    RecordingSave r = base;
    r.id = new_uuid_v4();
    if (!save_recording_to_db(conn, r)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveRecording200Steps)->Unit(benchmark::kMillisecond);

void BM_ListRecordings5000(benchmark::State& state) {
  // The library may call a benchmark more than once; the file is made once.
  const fs::path file = bench_dir() / "list.db";
  if (!fs::exists(file)) {
    auto setup = open_shared_connection(file).value();
    if (!setup.execute_batch("PRAGMA synchronous = OFF")) std::abort();
    for (int i = 0; i < 5000; ++i)
      if (!save_recording_to_db(setup, make_recording("r" + std::to_string(i), 0))) std::abort();
    if (!setup.execute_batch("UPDATE recordings SET created_at = datetime('now', '-' || rowid || ' minutes')"))
      std::abort();
  }
  DbState db(open_shared_connection(file).value(), sarvik::testing::temp_screenshot_store());
  for (auto _ : state) {
    auto list = list_recordings(db);
    if (!list || list->size() != 5000) state.SkipWithError("unexpected list");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListRecordings5000)->Unit(benchmark::kMillisecond);

// 1,000 recordings x 200 steps, built once; the copy without the index is a
// file copy with the index dropped.
fs::path big_file(bool with_index) {
  static std::map<bool, fs::path> files;
  if (auto it = files.find(with_index); it != files.end()) return it->second;
  const fs::path indexed = bench_dir() / "big_indexed.db";
  if (!fs::exists(indexed)) {
    auto conn = open_shared_connection(indexed).value();
    if (!conn.execute_batch("PRAGMA synchronous = OFF")) std::abort();
    for (int i = 0; i < 1000; ++i)
      if (!save_recording_to_db(conn, make_recording("rec" + std::to_string(i), 200))) std::abort();
  }
  files[true] = indexed;
  const fs::path plain = bench_dir() / "big_plain.db";
  fs::copy_file(indexed, plain, fs::copy_options::overwrite_existing);
  {
    auto conn = Connection::open(plain.string()).value();
    if (!conn.execute_batch("DROP INDEX idx_steps_recording_order; VACUUM;")) std::abort();
  }
  files[false] = plain;
  return files[with_index];
}

void BM_LoadOneRecordingSteps(benchmark::State& state) {
  const bool with_index = state.range(0) == 1;
  // A job connection would recreate the index, so open without the schema.
  auto conn = Connection::open(big_file(with_index).string()).value();
  auto stmt = conn.prepare(
                      "SELECT id, order_index, step_number, action_type, title, description, tip, "
                      "screenshot_path, annotated_path, before_screenshot_path, x, y, crop_w, crop_h, "
                      "after_screenshot_path, timestamp, window_title, is_variable, param_name, mouse_button "
                      "FROM steps WHERE recording_id = ?1 ORDER BY order_index")
                  .value();
  int n = 0;
  for (auto _ : state) {
    stmt.reset();
    (void)stmt.bind(1, "rec" + std::to_string(n++ % 1000));
    int rows = 0;
    while (stmt.step().value()) ++rows;
    if (rows != 200) state.SkipWithError("expected 200 steps");
  }
  state.SetLabel(with_index ? "with index" : "without index");
}
BENCHMARK(BM_LoadOneRecordingSteps)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DeleteOneRecording(benchmark::State& state) {
  const bool with_index = state.range(0) == 1;
  const fs::path file = bench_dir() / (with_index ? "delete_indexed.db" : "delete_plain.db");
  fs::copy_file(big_file(with_index), file, fs::copy_options::overwrite_existing);
  auto conn = Connection::open(file.string()).value();
  // A folder of its own: a delete sweeps the store of every picture its
  // database does not name, which would be the user's own.
  const auto store = std::make_shared<ScreenshotStore>(bench_dir() / "tmp");
  int n = 0;
  for (auto _ : state) {
    auto deleted = delete_recording_data(conn, *store, "rec" + std::to_string(n++));
    if (!deleted || !*deleted) state.SkipWithError("delete failed");
  }
  state.SetLabel(with_index ? "with index" : "without index");
}
// Each iteration deletes another of the 1,000 recordings.
BENCHMARK(BM_DeleteOneRecording)->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sarvik::db

BENCHMARK_MAIN();
