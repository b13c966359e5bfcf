// The long-image export of 200 steps with a 1920 x 1080 JPEG screenshot
// each (scaled to the 1440-pixel canvas), against libvips doing the same
// stacking and resampling with its command-line tools: the pictures joined
// (`vips arrayjoin --across 1`) and the result resized with Lanczos3 into one
// PNG (`vips resize`, zlib level 6).
// A small tool rather than Google Benchmark, since the figure is a ratio
// against that reference run in the same process: the export within 1.0x of
// vips, with both files' sizes and peak memories stated. A table of the zlib
// levels on the same scaled pictures shows how the export's level compares.
// Each side runs in child processes of its own; a peak is the child's
// maximum resident size as wait4 reports it, and its CPU time (all threads)
// is shown beside the wall time: on a busy machine the wall time follows the
// load, the CPU time much less. `--steps N` changes the count.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench_images.h"
#include "child_run.h"
#include "core/paths.h"
#include "core/png_strips.h"
#include "core/resample.h"
#include "export/long_image.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kVips = "/usr/bin/vips";

using Run = bench::ChildRun;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

double load_average() {
  double one = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

Run run_export(const ExportRecording& recording, const std::vector<db::StepRow>& steps, const fs::path& out) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const auto written = export_long_image(recording, steps, out, {});
    if (!written) std::fprintf(stderr, "export failed: %s\n", written.error().c_str());
    ::_exit(written ? 0 : 1);
  }
  return bench::wait_for_child(pid, start);
}

// Runs vips with `args` in a child and waits for it.
Run run_vips_tool(const std::vector<std::string>& args, Clock::time_point start) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv{const_cast<char*>(kVips)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(kVips, argv.data());
    ::_exit(127);
  }
  return bench::wait_for_child(pid, start);
}

// The reference, the faster of the two ways the vips tools do it: the
// pictures joined first (into vips's own format, no encoding), then the one
// tall picture resized into the PNG. Resizing each picture in a process of
// its own and joining the results took twice as long.
Run run_vips(const std::vector<db::StepRow>& steps, double scale, const fs::path& dir, const fs::path& out) {
  const auto start = Clock::now();
  std::string pictures;
  for (const auto& s : steps) pictures += (pictures.empty() ? "" : " ") + s.screenshot_path;
  const std::string joined = (dir / "joined.v").string();
  const Run join = run_vips_tool({"arrayjoin", pictures, joined, "--across", "1"}, start);
  Run total = join;
  if (join.ok) {
    const Run resize = run_vips_tool(
        {"resize", joined, out.string() + "[compression=6]", std::to_string(scale), "--kernel", "lanczos3"}, start);
    total.ok = resize.ok;
    total.cpu_seconds += resize.cpu_seconds;
    total.peak_kib = std::max(join.peak_kib, resize.peak_kib);
  }
  total.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  fs::remove(joined);
  return total;
}

// Each zlib level on the same screenshots scaled to the canvas width, one
// strip per picture on one thread: time and size against level 6.
void level_table(const std::vector<db::StepRow>& steps, std::uint32_t width) {
  std::vector<Image> scaled;
  for (std::size_t i = 0; i < std::min<std::size_t>(steps.size(), 8); ++i) {
    const Image picture = codec::decode_image(read_all(steps[i].screenshot_path)).value();
    scaled.push_back(codec::resize_lanczos3(picture, width, width * picture.height / picture.width));
  }
  struct Row {
    int level;
    double seconds;
    std::size_t bytes;
  };
  std::vector<Row> rows;
  for (const int level : {1, 2, 3, 4, 5, 6, 7, 9}) {
    const auto start = Clock::now();
    std::size_t bytes = 0;
    for (const Image& p : scaled)
      bytes += png::compress_strip(p.rgba.data(), p.width, p.height, png::StripPixels::rgb, level)->deflated.size();
    rows.push_back({level, std::chrono::duration<double>(Clock::now() - start).count(), bytes});
  }
  const Row six = *std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.level == 6; });
  std::printf("zlib levels on %zu scaled pictures, one thread (time and size against level 6):\n", scaled.size());
  for (const Row& r : rows)
    std::printf("  level %d: %.3f s (%.2fx), %.2f MiB (%.2fx)\n", r.level, r.seconds, r.seconds / six.seconds,
                double(r.bytes) / (1024.0 * 1024.0), double(r.bytes) / double(six.bytes));
}

int run(int count) {
  sarvik::testing::TempDir dir;
  // The writer reads pictures only in the program's data folder.
  sarvik::testing::ScopedEnv data_home("XDG_DATA_HOME", dir.path().string());
  const std::filesystem::path shots = sarvik::paths::app_data_dir() / "shots";
  std::filesystem::create_directories(shots);
  std::vector<db::StepRow> steps;
  for (int i = 0; i < count; ++i) {
    db::StepRow s;
    s.id = "step-" + std::to_string(i);
    s.step_number = i + 1;
    s.order_index = i;
    s.action_type = "click";
    s.title = "第 " + std::to_string(i + 1) + " 步 Click the button";
    s.screenshot_path = (shots / ("shot_" + std::to_string(i) + ".jpg")).string();
    std::ofstream(s.screenshot_path, std::ios::binary) << bench::screenshot_jpeg(std::uint32_t(i));
    steps.push_back(std::move(s));
  }
  const ExportRecording recording{"bench", "长图基准 Long image benchmark", "app", "2025-01-31 08:45:12", count};
  constexpr std::uint32_t kCanvas = kLongImageMaxWidth;
  std::printf("%d steps of 1920 x 1080 scaled to %u wide, PNG at zlib level %d; load %.1f\n", count, kCanvas,
              kLongImagePngLevel, load_average());

  const Run ours = run_export(recording, steps, dir / "export.png");
  const Run theirs = run_vips(steps, double(kCanvas) / 1920.0, dir.path(), dir / "vips.png");
  if (!ours.ok || !theirs.ok) {
    std::fprintf(stderr, "%s failed\n", ours.ok ? "vips" : "the export");
    return 1;
  }
  // The work claimed: the file holds the whole planned canvas.
  const auto layout = plan_long_image(steps, {});
  // Read from the PNG's header: a long image is taller than the decoder takes.
  const std::string written = read_all(dir / "export.png");
  std::optional<codec::PictureSize> back;
  if (written.size() >= 24 && written.compare(12, 4, "IHDR") == 0) {
    const auto be32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (std::size_t i = 0; i < 4; ++i) v = v << 8 | std::uint8_t(written[at + i]);
      return v;
    };
    back = codec::PictureSize{be32(16), be32(20)};
  }
  if (!layout || !back || back->height != layout->height || back->width != kCanvas) {
    std::fprintf(stderr, "the export's picture is not the planned canvas\n");
    return 1;
  }
  const auto mib = [](long kib) { return double(kib) / 1024.0; };
  const auto size_mib = [&](const char* name) { return double(fs::file_size(dir / name)) / (1024.0 * 1024.0); };
  std::printf("export: %.2f s (CPU %.1f s), peak %.0f MiB, file %.1f MiB (%u x %u)\n", ours.seconds, ours.cpu_seconds,
              mib(ours.peak_kib), size_mib("export.png"), back->width, back->height);
  std::printf("vips:   %.2f s (CPU %.1f s), peak %.0f MiB, file %.1f MiB\n", theirs.seconds, theirs.cpu_seconds,
              mib(theirs.peak_kib), size_mib("vips.png"));
  const double time_ratio = ours.seconds / theirs.seconds;
  std::printf("time ratio %.2f (target <= 1.0): %s; CPU time ratio %.2f; load %.1f\n", time_ratio,
              time_ratio <= 1.0 ? "met" : "missed", ours.cpu_seconds / theirs.cpu_seconds, load_average());
  level_table(steps, kCanvas);
  return 0;
}

}  // namespace
}  // namespace sarvik::exporting

int main(int argc, char** argv) {
  int count = 200;
  if (argc > 2 && std::strcmp(argv[1], "--steps") == 0) count = std::atoi(argv[2]);
  return sarvik::exporting::run(count > 0 ? count : 200);
}
