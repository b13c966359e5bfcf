// The HTML and PDF exports of a large recording: 200 steps with a 300 KB
// JPEG screenshot each. A small tool rather than Google Benchmark, since each
// figure is a ratio against a reference run in the same process:
//   - the HTML page streamed to a file against reading, Base64-encoding and
//     writing the same pictures (target: within 2x), and the page's peak
//     memory above the start (target: under three pictures' worth);
//   - the PDF export against `chromium --headless --print-to-pdf` run
//     directly on the same page file (target: within 1.2x).
// Run `taskset -c 0,1 build-bench/bench/export_bench` for the two-core
// figure against the export's 60 s limit; `--no-pdf` skips the browser.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ai/screenshot_prep.h"
#include "bench_images.h"
#include "core/base64.h"
#include "core/image_codec.h"
#include "export/html.h"
#include "export/pdf.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSteps = 200;
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A field of /proc/self/status in KiB.
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current VmRSS.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Reads, encodes and writes each picture: the work the page cannot avoid.
double reference_html(const std::vector<ExportStep>& steps, const fs::path& out) {
  const auto start = Clock::now();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (const ExportStep& s : steps) {
    const std::string encoded = base64::encode(ai::read_screenshot_file(s.screenshot_path).value_or(""));
    if (::write(fd, encoded.data(), encoded.size()) != ssize_t(encoded.size())) std::perror("write");
  }
  ::close(fd);
  return seconds_since(start);
}

const ExportRecording kRecording{"bench", "导出基准 Export benchmark", "app", "2025-01-31 08:45:12", kSteps};

std::vector<ExportStep> steps_of(const fs::path& dir) {
  std::vector<ExportStep> steps;
  for (int i = 0; i < kSteps; ++i) {
    const fs::path path = dir / ("shot_" + std::to_string(i) + ".jpg");
    ExportStep s;
    s.id = "step-" + std::to_string(i);
    s.step_number = i + 1;
    s.order_index = i;
    s.action_type = "click";
    s.title = "第 " + std::to_string(i + 1) + " 步 Click the button";
    s.description = "Description of step " + std::to_string(i + 1);
    s.screenshot_path = path.string();
    steps.push_back(std::move(s));
  }
  return steps;
}

// Run in a process of its own, whose heap has not been grown by making the
// pictures: the page's peak memory above the start, in KiB.
int measure_page_memory(const fs::path& dir) {
  const std::vector<ExportStep> steps = steps_of(dir);
  // The first page faults in code and library pages; a page of one small
  // picture pays for them before anything is measured.
  std::ofstream(dir / "small.jpg", std::ios::binary) << std::string(1024, 'x');
  ExportStep warm = steps[0];
  warm.screenshot_path = (dir / "small.jpg").string();
  (void)write_export_html(dir / "warm.html", kRecording, {warm}, {});
  reset_peak();
  const long before = status_kib("VmRSS:");
  if (!write_export_html(dir / "page.html", kRecording, steps, {})) return 1;
  std::printf("%ld\n", status_kib("VmHWM:") - before);
  return 0;
}

int run(const char* self, bool with_pdf) {
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  std::size_t picture_bytes = 0;
  for (int i = 0; i < kSteps; ++i) {
    const std::string jpeg = bench::screenshot_jpeg(std::uint32_t(i));
    picture_bytes += jpeg.size();
    std::ofstream(dir / ("shot_" + std::to_string(i) + ".jpg"), std::ios::binary) << jpeg;
  }
  const std::vector<ExportStep> steps = steps_of(dir.path());
  const double picture_kib = double(picture_bytes) / kSteps / 1024.0;
  std::printf("%d steps, pictures of %.0f KiB on average\n", kSteps, picture_kib);
  const ExportRecording& recording = kRecording;

  double best_ref = 1e9, best_page = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    if (auto written = write_export_html(dir / "page.html", recording, steps, {}); !written) {
      std::fprintf(stderr, "page failed: %s\n", written.error().c_str());
      return 1;
    }
    best_page = std::min(best_page, seconds_since(start));
    best_ref = std::min(best_ref, reference_html(steps, dir / "reference.b64"));
  }
  long peak_kib = -1;
  if (FILE* child = ::popen((std::string(self) + " --page-memory '" + dir.path().string() + "'").c_str(), "r")) {
    if (std::fscanf(child, "%ld", &peak_kib) != 1) peak_kib = -1;
    ::pclose(child);
  }
  std::printf("html: page %.3f s, reference %.3f s, ratio %.2f (target <= 2)\n", best_page, best_ref,
              best_page / best_ref);
  std::printf("html: peak memory above the start %ld KiB = %.2f pictures (target < 3)\n", peak_kib,
              double(peak_kib) / picture_kib);
  if (!with_pdf) return 0;

  const fs::path page = dir / "page.html";
  const std::string direct =
      "/usr/bin/chromium --headless=new --disable-gpu --no-sandbox --no-first-run "
      "--disable-extensions --no-pdf-header-footer --user-data-dir='" +
      (dir / "direct-profile").string() + "' --print-to-pdf='" + (dir / "direct.pdf").string() + "' 'file://" +
      page.string() + "' 2>/dev/null";
  auto start = Clock::now();
  if (std::system(direct.c_str()) != 0) std::fprintf(stderr, "direct chromium failed\n");
  const double direct_s = seconds_since(start);
  start = Clock::now();
  // A longer limit than the export's own, so that the ratio is measured
  // even where the print takes longer than 60 s.
  PdfOptions options;
  options.time_limit = std::chrono::minutes(10);
  auto pdf = export_pdf(recording, steps, dir / "export.pdf", {}, options);
  const double export_s = seconds_since(start);
  if (!pdf) {
    std::fprintf(stderr, "pdf failed: %s\n", pdf.error().c_str());
    return 1;
  }
  std::printf("pdf: export %.1f s, chromium directly %.1f s, ratio %.2f (target <= 1.2); %s the 60 s limit\n", export_s,
              direct_s, export_s / direct_s, export_s <= 60 ? "within" : "beyond");
  return 0;
}

}  // namespace
}  // namespace sarvik::exporting

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--page-memory" && argc > 2) return sarvik::exporting::measure_page_memory(argv[2]);
  return sarvik::exporting::run(argv[0], first != "--no-pdf");
}
