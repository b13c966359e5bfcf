// The step list's thumbnails of uploaded 10000 x 10000 PNGs (a few hundred
// kilobytes each, as a huge page's capture is), against decoding the same
// PNG whole, which is what a thumbnail cost before it was decoded in strips:
//
//   whole decode      `decode_image` of the PNG (the reference);
//   one thumbnail     `screenshot_thumbnail` of it, time and peak against
//                     the reference;
//   16 at once        sixteen requests on threads of their own, as a list
//                     opening that many rows asks for them, against sixteen
//                     whole decodes' worth of memory (computed: running them
//                     would take 6 GB).
//
// Each side runs in a child process; a peak is the child's maximum resident
// size as wait4 reports it, its CPU time beside the wall time. Pin it so
// that both sides get the same cores:
//
//   make bench && taskset -c 0-3 build-bench/bench/thumbnail_bench

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_run.h"
#include "core/cores.h"
#include "core/image_codec.h"
#include "db/screenshot_thumbnails.h"
#include "load_now.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace {

using namespace sarvik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

using Run = bench::ChildRun;

// `work` in a child of its own; its exit status is whether it did it.
Run in_child(const std::function<bool()>& work) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(work() ? 0 : 1);
  return bench::wait_for_child(pid, start);
}

void print(const char* name, const Run& run, const Run& reference) {
  std::printf("  %-14s %7.2f s wall, %7.2f s CPU (%.2fx the whole decode), peak %6.1f MiB (%.3fx)\n", name, run.seconds,
              run.cpu_seconds, run.cpu_seconds / reference.cpu_seconds, double(run.peak_kib) / 1024.0,
              double(run.peak_kib) / double(reference.peak_kib));
}

}  // namespace

int main() {
  constexpr std::uint32_t kSide = 10000;
  constexpr int kAtOnce = 16;
  sarvik::testing::TempDir dir;
  const db::ScreenshotStore store(dir.path() / "tmp");
  fs::create_directories(store.folder());
  const std::string bytes = sarvik::testing::large_png(kSide, kSide);
  if (bytes.empty()) {
    std::fprintf(stderr, "could not make the picture\n");
    return 1;
  }
  std::vector<fs::path> pictures;
  for (int i = 0; i < kAtOnce + 1; ++i) {
    pictures.push_back(store.folder() / ("upload_" + std::to_string(i) + ".png"));
    std::ofstream(pictures.back(), std::ios::binary) << bytes;
  }
  std::printf("%u x %u PNG of %zu KiB, %u cores; load %s\n", kSide, kSide, bytes.size() / 1024, usable_cores(),
              bench::load_now().c_str());

  const Run whole = in_child([&] { return codec::decode_image(bytes).ok(); });
  const Run one = in_child([&] { return screenshot_thumbnail(store, pictures[kAtOnce], bytes).ok(); });
  const Run many = in_child([&] {
    std::vector<std::thread> threads;
    std::vector<char> made(kAtOnce, 0);
    for (int i = 0; i < kAtOnce; ++i)
      threads.emplace_back([&, i] {
        made[std::size_t(i)] =
            screenshot_thumbnail(store, pictures[std::size_t(i)], bytes, std::chrono::minutes(10)).ok();
      });
    for (auto& t : threads) t.join();
    for (const char m : made)
      if (!m) return false;
    return true;
  });
  if (!whole.ok || !one.ok || !many.ok) {
    std::fprintf(stderr, "a run failed (whole %d, one %d, sixteen %d)\n", whole.ok, one.ok, many.ok);
    return 1;
  }
  print("whole decode", whole, whole);
  print("one thumbnail", one, whole);
  print("16 at once", many, whole);
  std::printf("  16 whole decodes at once would hold %.1f MiB; 16 thumbnails peaked at %.3fx that\n",
              16.0 * double(whole.peak_kib) / 1024.0, double(many.peak_kib) / (16.0 * double(whole.peak_kib)));
  std::printf("load after: %s\n", bench::load_now().c_str());
  return 0;
}
