// The long-image export of 200 steps with a 1440 x 900 JPEG screenshot each,
// against ImageMagick stacking the same files into one PNG at the same zlib
// level (`convert <files> -append -define png:compression-level=N out.png`).
// A small tool rather than Google Benchmark, since both figures are ratios
// against that reference run in the same process:
//   - time: the export within 1.5x of convert;
//   - peak memory: under a quarter of convert's.
// Each side runs in a child process of its own, and its peak is the child's
// maximum resident size as wait4 reports it. Debian's ImageMagick policy
// refuses pictures taller than 16,000 rows, so convert runs under a policy of
// this tool's own that lifts the limits. `--steps N` changes the count.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench_images.h"
#include "export/long_image.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kConvert = "/usr/bin/convert";

struct Run {
  bool ok = false;
  double seconds = 0;
  long peak_kib = 0;
};

// Waits for the child and takes its own peak, not that of earlier children.
Run wait_for(pid_t pid, Clock::time_point start) {
  Run run;
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

Run run_export(const ExportRecording& recording, const std::vector<db::StepRow>& steps, const fs::path& out) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto written = export_long_image(recording, steps, out, {});
    if (!written) std::fprintf(stderr, "export failed: %s\n", written.error().c_str());
    ::_exit(written ? 0 : 1);
  }
  return pid < 0 ? Run{} : wait_for(pid, start);
}

Run run_convert(const std::vector<db::StepRow>& steps, const fs::path& policy_dir, const fs::path& out) {
  std::vector<std::string> args{kConvert};
  for (const db::StepRow& s : steps) args.push_back(s.screenshot_path);
  args.push_back("-append");
  args.push_back("-define");
  args.push_back("png:compression-level=" + std::to_string(kLongImagePngLevel));
  args.push_back(out.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("MAGICK_CONFIGURE_PATH", policy_dir.c_str(), 1);
    ::execv(kConvert, argv.data());
    ::_exit(127);
  }
  return pid < 0 ? Run{} : wait_for(pid, start);
}

void write_policy(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "policy.xml") << R"(<policymap>
  <policy domain="resource" name="memory" value="32GiB"/>
  <policy domain="resource" name="map" value="32GiB"/>
  <policy domain="resource" name="width" value="1MP"/>
  <policy domain="resource" name="height" value="100MP"/>
  <policy domain="resource" name="area" value="100GP"/>
  <policy domain="resource" name="disk" value="64GiB"/>
</policymap>
)";
}

int run(int count) {
  sarvik::testing::TempDir dir;
  std::vector<db::StepRow> steps;
  for (int i = 0; i < count; ++i) {
    db::StepRow s;
    s.id = "step-" + std::to_string(i);
    s.step_number = i + 1;
    s.order_index = i;
    s.action_type = "click";
    s.title = "第 " + std::to_string(i + 1) + " 步 Click the button";
    s.screenshot_path = (dir / ("shot_" + std::to_string(i) + ".jpg")).string();
    std::ofstream(s.screenshot_path, std::ios::binary) << bench::screenshot_jpeg(std::uint32_t(i), 1440, 900);
    steps.push_back(std::move(s));
  }
  const ExportRecording recording{"bench", "长图基准 Long image benchmark", "app", "2025-01-31 08:45:12", count};
  write_policy(dir / "policy");
  std::printf("%d steps of 1440 x 900, PNG at zlib level %d\n", count, kLongImagePngLevel);

  const Run ours = run_export(recording, steps, dir / "export.png");
  const Run theirs = run_convert(steps, dir / "policy", dir / "convert.png");
  if (!ours.ok || !theirs.ok) {
    std::fprintf(stderr, "%s failed\n", ours.ok ? "convert" : "the export");
    return 1;
  }
  const auto mib = [](long kib) { return double(kib) / 1024.0; };
  const auto size_mib = [&](const char* name) { return double(fs::file_size(dir / name)) / (1024.0 * 1024.0); };
  std::printf("export:  %.2f s, peak %.0f MiB, file %.0f MiB\n", ours.seconds, mib(ours.peak_kib),
              size_mib("export.png"));
  std::printf("convert: %.2f s, peak %.0f MiB, file %.0f MiB\n", theirs.seconds, mib(theirs.peak_kib),
              size_mib("convert.png"));
  const double time_ratio = ours.seconds / theirs.seconds;
  const double memory_ratio = double(ours.peak_kib) / double(theirs.peak_kib);
  std::printf("time ratio %.2f (target <= 1.5): %s\n", time_ratio, time_ratio <= 1.5 ? "met" : "missed");
  std::printf("memory ratio %.3f (target < 0.25): %s\n", memory_ratio, memory_ratio < 0.25 ? "met" : "missed");
  return 0;
}

}  // namespace
}  // namespace sarvik::exporting

int main(int argc, char** argv) {
  int count = 200;
  if (argc > 2 && std::strcmp(argv[1], "--steps") == 0) count = std::atoi(argv[2]);
  return sarvik::exporting::run(count > 0 ? count : 200);
}
