// The bridge under the page's real traffic, each figure against a reference
// measured in the same run:
//
//   BM_Compression     an /ipc reply and the main script with and without
//                      "Accept-Encoding: br" (ratio br / plain)
//   BM_LoadRecording   load_recording of 200 steps x 3 pictures of 300 KB
//                      against reading and Base64-encoding the same files,
//                      and get_setting's p99 from a second client meanwhile
//   BM_MemoryAfterLoads resident size after 15 such loads against after one
//   BM_SmallCommands   list_recordings p50 against a cpp-httplib hello
//                      server, and the calls per second of 1 and 8 clients
//
// Run one at a time (--benchmark_filter=...): the memory figure depends on
// what ran before it in the process.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "app/command_table.h"
#include "app/shell/app_context.h"
#include "app/shell/application.h"
#include "core/base64.h"
#include "core/paths.h"
#include "db/database.h"
#include "db/recordings.h"
#include "support/temp_dir.h"

namespace sarvik::shell {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// The whole program's bridge over a fresh data folder.
class Harness {
 public:
  Harness() : data_env_("XDG_DATA_HOME", (dir_.path() / "data").string()) {
    std::ostringstream quiet;
    if (!setup_application({paths::app_data_dir()}, states_, quiet)) return;
    dispatcher_.emplace(app::make_command_table(), states_, runtime_);
    ctx_.emplace(build_app_context(embedded_assets()));
    plugins_.emplace(PluginServices{ctx_->acl, window_, dialogs_, hub_,
                                    [](const std::string&) { return Result<void>(); }});
    bridge_.emplace(BridgeOptions{0, token_, "", false, {}}, hub_, ctx_->assets, [this](InvokeRequest request, ReplyFn reply) {
      route_invoke(ctx_->acl, *plugins_, *dispatcher_, nullptr, std::move(request), std::move(reply));
    });
    if (auto port = bridge_->start()) port_ = *port;
  }
  ~Harness() {
    if (bridge_) bridge_->stop();
    runtime_.shutdown();
  }

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::string& token() const { return token_; }
  db::DbState& db() { return *states_.find<db::DbState>(); }

  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(120, 0);
    return c;
  }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv data_env_;
  app::StateRegistry states_;
  Runtime runtime_;
  std::optional<app::Dispatcher> dispatcher_;
  std::optional<AppContext> ctx_;
  EventHub hub_;
  HeadlessWindow window_;
  QueuedDialogs dialogs_;
  std::optional<PluginServices> plugins_;
  std::optional<BridgeServer> bridge_;
  std::string token_ = random_token();
  int port_ = 0;
};

// POSTs one command; the reply's bytes are counted, not kept.
struct Call {
  bool ok = false;
  double us = 0;
  std::size_t bytes = 0;
  std::string encoding;
};

Call post(httplib::Client& client, const std::string& token, const std::string& body, bool accept_br = false) {
  httplib::Headers headers{{kTokenHeader, token}};
  if (accept_br) headers.emplace("Accept-Encoding", "gzip, deflate, br");
  Call call;
  httplib::Request req;
  req.method = "POST";
  req.path = "/ipc";
  req.headers = headers;
  req.body = body;
  req.set_header("Content-Type", "application/json");
  req.content_receiver = [&](const char*, std::size_t n, std::uint64_t, std::uint64_t) {
    call.bytes += n;
    return true;
  };
  const auto start = Clock::now();
  auto res = client.send(req);
  call.us = micros(Clock::now() - start);
  call.ok = res && res->status == 200;
  if (res) call.encoding = res->get_header_value("Content-Encoding");
  return call;
}

std::string command(const std::string& name, const std::string& args = "{}") {
  return R"({"cmd":")" + name + R"(","args":)" + args + "}";
}

void add_recordings(db::DbState& state, int count, const std::vector<db::StepRow>& steps = {}) {
  auto guard = state.lock();
  for (int i = 0; i < count; ++i) {
    db::RecordingSave r;
    r.id = "rec-" + std::to_string(i);
    r.title = "录制 2026-12-15 10:00:" + std::to_string(i);
    r.app_name = "Notepad";
    r.steps = steps;
    (void)db::save_recording_to_db(**guard, r);
  }
}

// ---- compression -----------------------------------------------------------

void BM_Compression(benchmark::State& state) {
  Harness h;
  if (!h.ok()) return state.SkipWithError("bridge did not start");
  add_recordings(h.db(), 201);
  auto client = h.client();
  const std::string list = command("list_recordings");
  const double load = load_average();
  std::vector<double> plain, br;
  std::size_t reply_bytes = 0;
  std::string reply_encoding;
  for (auto _ : state) {
    for (int i = 0; i < 20; ++i) {
      auto a = post(*client, h.token(), list);
      auto b = post(*client, h.token(), list, true);
      if (!a.ok || !b.ok) return state.SkipWithError("call failed");
      plain.push_back(a.us);
      br.push_back(b.us);
      reply_bytes = a.bytes;
      reply_encoding = b.encoding;
    }
  }
  // The page's main script, as the web view asks for it.
  std::string script;
  {
    auto res = client->Get("/", {{kTokenHeader, h.token()}});
    if (res) {
      auto at = res->body.find("/assets/main-");
      if (at != std::string::npos) script = res->body.substr(at, res->body.find('"', at) - at);
    }
  }
  std::vector<double> asset_plain, asset_br;
  std::size_t asset_bytes = 0;
  for (int i = 0; i < 5 && !script.empty(); ++i) {
    for (bool accept : {false, true}) {
      httplib::Headers headers{{kTokenHeader, h.token()}};
      if (accept) headers.emplace("Accept-Encoding", "gzip, deflate, br");
      const auto start = Clock::now();
      auto res = client->Get(script, headers);
      const double us = micros(Clock::now() - start);
      if (!res || res->status != 200) return state.SkipWithError("asset failed");
      (accept ? asset_br : asset_plain).push_back(us);
      if (!accept) asset_bytes = res->body.size();
    }
  }
  state.counters["ipc_plain_p50_us"] = percentile(plain, 0.5);
  state.counters["ipc_br_p50_us"] = percentile(br, 0.5);
  state.counters["ipc_br_ratio"] = percentile(br, 0.5) / percentile(plain, 0.5);
  state.counters["ipc_reply_KB"] = static_cast<double>(reply_bytes) / 1024;
  state.counters["ipc_br_encoded"] = reply_encoding.empty() ? 0 : 1;
  state.counters["asset_plain_p50_us"] = percentile(asset_plain, 0.5);
  state.counters["asset_br_p50_us"] = percentile(asset_br, 0.5);
  state.counters["asset_br_ratio"] = percentile(asset_br, 0.5) / percentile(asset_plain, 0.5);
  state.counters["asset_KB"] = static_cast<double>(asset_bytes) / 1024;
  state.counters["load_avg"] = load;
}
BENCHMARK(BM_Compression)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- load_recording --------------------------------------------------------

constexpr int kSteps = 200;
constexpr std::size_t kPictureBytes = 300 * 1024;

// 200 steps with three distinct 300 KB pictures each, inside the program's
// screenshot folder; the paths in file order.
std::vector<std::string> add_big_recording(db::DbState& state) {
  const fs::path folder = paths::temp_dir() / "sarvik_screenshots";
  fs::create_directories(folder);
  std::mt19937 random(7);
  std::string bytes(kPictureBytes, '\0');
  std::vector<std::string> files;
  std::vector<db::StepRow> steps;
  for (int i = 0; i < kSteps; ++i) {
    db::StepRow s;
    s.order_index = i;
    s.step_number = i + 1;
    s.title = "点击 按钮 " + std::to_string(i);
    s.action_type = "click";
    std::string names[3];
    for (int k = 0; k < 3; ++k) {
      for (auto& c : bytes) c = static_cast<char>(random());
      names[k] = (folder / ("shot_" + std::to_string(i) + "_" + std::to_string(k) + ".jpg")).string();
      std::ofstream(names[k], std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      files.push_back(names[k]);
    }
    s.screenshot_path = names[0];
    s.before_screenshot_path = names[1];
    s.after_screenshot_path = names[2];
    steps.push_back(std::move(s));
  }
  add_recordings(state, 1, steps);
  return files;
}

// The reference: every file read whole and Base64-encoded, in seconds.
double read_and_encode(const std::vector<std::string>& files) {
  const auto start = Clock::now();
  std::size_t total = 0;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    total += base64::encode(bytes).size();
  }
  benchmark::DoNotOptimize(total);
  return micros(Clock::now() - start) / 1e6;
}

void BM_LoadRecording(benchmark::State& state) {
  Harness h;
  if (!h.ok()) return state.SkipWithError("bridge did not start");
  auto files = add_big_recording(h.db());
  auto client = h.client();
  const std::string load = command("load_recording", R"({"id":"rec-0"})");
  const double load_avg = load_average();
  (void)read_and_encode(files);  // page cache warm for both sides
  std::vector<double> reference, loads, setting_us;
  std::size_t reply_bytes = 0;
  std::atomic<bool> loading{false}, done{false};
  std::thread prober([&] {
    auto probe = h.client();
    const std::string get = command("get_setting", R"({"key":"theme"})");
    // One call every 2 ms by the clock, each timed from when it was due: a
    // call held up for a second delays the 500 due behind it, as the page
    // would see them.
    auto due = Clock::now();
    while (!done) {
      std::this_thread::sleep_until(due);
      const bool during = loading;
      auto c = post(*probe, h.token(), get);
      if (during && loading && c.ok) setting_us.push_back(micros(Clock::now() - due));
      due += std::chrono::milliseconds(2);
    }
  });
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      reference.push_back(read_and_encode(files));
      loading = true;
      auto c = post(*client, h.token(), load);
      loading = false;
      if (!c.ok) {
        done = true;
        prober.join();
        return state.SkipWithError("load failed");
      }
      loads.push_back(c.us / 1e6);
      reply_bytes = c.bytes;
    }
  }
  done = true;
  prober.join();
  const double ref = percentile(reference, 0.5), got = percentile(loads, 0.5);
  state.counters["reference_s"] = ref;
  state.counters["load_s"] = got;
  state.counters["load_ratio"] = got / ref;
  state.counters["reply_MB"] = static_cast<double>(reply_bytes) / (1 << 20);
  state.counters["get_setting_p99_ms"] = percentile(setting_us, 0.99) / 1000;
  state.counters["get_setting_max_ms"] = percentile(setting_us, 1.0) / 1000;
  state.counters["get_setting_calls"] = static_cast<double>(setting_us.size());
  state.counters["load_avg"] = load_avg;
}
BENCHMARK(BM_LoadRecording)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryAfterLoads(benchmark::State& state) {
  Harness h;
  if (!h.ok()) return state.SkipWithError("bridge did not start");
  add_big_recording(h.db());
  auto client = h.client();
  const std::string load = command("load_recording", R"({"id":"rec-0"})");
  const double load_avg = load_average();
  long after_one = 0, after_all = 0, peak = 0;
  for (auto _ : state) {
    for (int i = 1; i <= 15; ++i) {
      if (!post(*client, h.token(), load).ok) return state.SkipWithError("load failed");
      const long now = resident_kib();
      peak = std::max(peak, now);
      if (i == 1) after_one = now;
      after_all = now;
    }
  }
  state.counters["rss_after_1_MB"] = static_cast<double>(after_one) / 1024;
  state.counters["rss_after_15_MB"] = static_cast<double>(after_all) / 1024;
  state.counters["rss_peak_MB"] = static_cast<double>(peak) / 1024;
  state.counters["rss_ratio"] = static_cast<double>(after_all) / static_cast<double>(after_one);
  state.counters["load_avg"] = load_avg;
}
BENCHMARK(BM_MemoryAfterLoads)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- small commands --------------------------------------------------------

// Calls per second of `clients` clients sending `body` for 0.7 s.
double throughput(int port, const std::string& token, const std::string& body, int clients) {
  std::atomic<long> calls{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_tcp_nodelay(true);
      const httplib::Headers headers{{kTokenHeader, token}};
      while (!stop) {
        auto res = c.Post("/ipc", headers, body, "application/json");
        if (res && res->status == 200) ++calls;
      }
    });
  }
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  stop = true;
  for (auto& t : threads) t.join();
  return static_cast<double>(calls) / (micros(Clock::now() - start) / 1e6);
}

// Latencies of `n` calls to each of two servers, taken in turns so that both
// see the same load of the machine.
std::pair<std::vector<double>, std::vector<double>> latencies(int port_a, const std::string& token_a, int port_b,
                                                               const std::string& token_b, const std::string& body,
                                                               int n) {
  httplib::Client a("127.0.0.1", port_a), b("127.0.0.1", port_b);
  for (auto* c : {&a, &b}) {
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
  }
  const httplib::Headers headers_a{{kTokenHeader, token_a}}, headers_b{{kTokenHeader, token_b}};
  std::vector<double> us_a, us_b;
  for (int i = 0; i < n; ++i) {
    for (int side = 0; side < 2; ++side) {
      const auto start = Clock::now();
      auto res = side == 0 ? a.Post("/ipc", headers_a, body, "application/json")
                           : b.Post("/ipc", headers_b, body, "application/json");
      if (res && res->status == 200) (side == 0 ? us_a : us_b).push_back(micros(Clock::now() - start));
    }
  }
  return {us_a, us_b};
}

// The median calls per second of three one-second runs for each client
// count, the counts taken in turns.
std::pair<double, double> one_and_eight(int port, const std::string& token, const std::string& body) {
  std::vector<double> one, eight;
  for (int i = 0; i < 3; ++i) {
    one.push_back(throughput(port, token, body, 1));
    eight.push_back(throughput(port, token, body, 8));
  }
  return {percentile(one, 0.5), percentile(eight, 0.5)};
}

void BM_SmallCommands(benchmark::State& state) {
  // The reference: cpp-httplib answering a small JSON text, nothing else.
  httplib::Server hello;
  hello.set_tcp_nodelay(true);  // as the bridge does
  hello.Post("/ipc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok":true,"value":[]})", "application/json");
  });
  const int hello_port = hello.bind_to_any_port("127.0.0.1");
  std::thread hello_thread([&] { hello.listen_after_bind(); });
  while (!hello.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Harness h;
  if (!h.ok()) return state.SkipWithError("bridge did not start");
  const std::string list = command("list_recordings");
  const double load = load_average();
  for (auto _ : state) {
    auto [ref, empty] = latencies(hello_port, "", h.port(), h.token(), list, 3000);
    state.counters["hello_p50_us"] = percentile(ref, 0.5);
    state.counters["list_empty_p50_us"] = percentile(empty, 0.5);
    state.counters["list_empty_ratio"] = percentile(empty, 0.5) / percentile(ref, 0.5);
    auto [hello_1, hello_8] = one_and_eight(hello_port, "", list);
    state.counters["hello_1c_per_s"] = hello_1;
    state.counters["hello_8c_per_s"] = hello_8;
    auto [empty_1, empty_8] = one_and_eight(h.port(), h.token(), list);
    state.counters["empty_1c_per_s"] = empty_1;
    state.counters["empty_8c_per_s"] = empty_8;
    add_recordings(h.db(), 201);
    auto [ref2, full] = latencies(hello_port, "", h.port(), h.token(), list, 500);
    state.counters["list_201_p50_us"] = percentile(full, 0.5);
    auto [full_1, full_8] = one_and_eight(h.port(), h.token(), list);
    state.counters["list_201_1c_per_s"] = full_1;
    state.counters["list_201_8c_per_s"] = full_8;
  }
  state.counters["load_avg"] = load;
  hello.stop();
  hello_thread.join();
}
BENCHMARK(BM_SmallCommands)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sarvik::shell

BENCHMARK_MAIN();
