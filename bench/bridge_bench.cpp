// Round trip of a small command through the loopback bridge: HTTP request,
// access decision, dispatcher, settings read on the shared connection, reply.
// Reports the median and the 99th percentile of 10,000 get_setting calls.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "app/command_table.h"
#include "app/shell/app_context.h"
#include "app/shell/application.h"
#include "support/temp_dir.h"

namespace sarvik::shell {
namespace {

constexpr int kCalls = 10'000;

void BM_BridgeGetSetting(benchmark::State& state) {
  testing::TempDir dir;
  app::StateRegistry states;
  std::ostringstream quiet;
  if (!setup_application({dir.path() / "com.sarvik.app"}, states, quiet)) {
    state.SkipWithError("setup failed");
    return;
  }
  Runtime runtime;
  app::Dispatcher dispatcher(app::make_command_table(), states, runtime);
  AppContext ctx = build_app_context(embedded_assets());
  EventHub hub;
  HeadlessWindow window;
  QueuedDialogs dialogs;
  PluginServices plugins{ctx.acl, window, dialogs, hub, [](const std::string&) { return Result<void>(); }};
  const std::string token = random_token();
  BridgeServer bridge(BridgeOptions{0, token, "", false, {}}, hub, ctx.assets, [&](InvokeRequest request, ReplyFn reply) {
    route_invoke(ctx.acl, plugins, dispatcher, nullptr, std::move(request), std::move(reply));
  });
  auto port = bridge.start();
  if (!port) {
    state.SkipWithError(port.error().c_str());
    return;
  }
  httplib::Client client("127.0.0.1", *port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  const httplib::Headers headers{{kTokenHeader, token}};
  const std::string body = R"({"cmd":"get_setting","args":{"key":"theme"}})";

  std::vector<double> us;
  us.reserve(kCalls);
  for (auto _ : state) {
    us.clear();
    for (int i = 0; i < kCalls; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto res = client.Post("/ipc", headers, body, "application/json");
      const auto end = std::chrono::steady_clock::now();
      if (!res || res->status != 200) {
        state.SkipWithError("call failed");
        return;
      }
      us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
  state.counters["calls"] = static_cast<double>(us.size());
  bridge.stop();
  runtime.shutdown();
}
BENCHMARK(BM_BridgeGetSetting)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sarvik::shell

BENCHMARK_MAIN();
