// Provider resolution over 30 stored configurations, all but the last one
// broken, so each broken text is read twice (as it is and repaired), against
// a plain scan of the same rows measured in the same run. `resolve_us` is the
// time of one load_active_ai_config; the aim is under 2000 µs. `ratio` is the
// resolution's time over the scan's.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ai/commands.h"
#include "db/database.h"
#include "support/temp_dir.h"

namespace sarvik::ai {
namespace {

constexpr int kRows = 30;

void BM_LoadActiveAiConfigVersusScan(benchmark::State& state) {
  sarvik::testing::TempDir dir;
  auto conn = db::open_shared_connection(dir / "sarvik.db").value();
  for (int i = 0; i < kRows; ++i) {
    const std::string id = std::string("p").append(std::to_string(i));
    // A stray backslash fails the first reading, trailing text the repaired one.
    const std::string text =
        i + 1 < kRows
            ? R"({"provider":{"id":")" + id + R"(","name":"n","base_url":"C:\dir","model":"m"},"api_key":""} x)"
            : R"({"provider":{"id":")" + id + R"(","name":"n","base_url":"https://x/v1","model":"m"},"api_key":"k"})";
    auto stmt = conn.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2)").value();
    if (!stmt.bind_all("ai_config_" + id, text).ok() || !stmt.run().ok()) state.SkipWithError("insert failed");
  }
  using Clock = std::chrono::steady_clock;
  double resolve_s = 0, scan_s = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    AiConfig config = load_active_ai_config(conn);
    resolve_s += std::chrono::duration<double>(Clock::now() - start).count();
    if (config.provider.id != "p29") state.SkipWithError("wrong configuration");

    start = Clock::now();
    auto scan = conn.prepare_cached("SELECT key, value FROM settings WHERE key LIKE 'ai_config_%'").value();
    std::size_t bytes = 0;
    while (*scan.step()) bytes += scan.text(1)->size();
    benchmark::DoNotOptimize(bytes);
    scan_s += std::chrono::duration<double>(Clock::now() - start).count();
  }
  state.counters["resolve_us"] = 1e6 * resolve_s / double(state.iterations());
  state.counters["scan_us"] = 1e6 * scan_s / double(state.iterations());
  state.counters["ratio"] = resolve_s / scan_s;
}
BENCHMARK(BM_LoadActiveAiConfigVersusScan)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace sarvik::ai

BENCHMARK_MAIN();
