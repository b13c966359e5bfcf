// The HTML and PDF exports of a large recording: 200 steps with a 300 KB
// JPEG screenshot each. A small tool rather than Google Benchmark, since each
// figure is a ratio against a reference run in the same process:
//   - the HTML page streamed to a file against reading, Base64-encoding and
//     writing the same pictures (target: within 2x), and the page's peak
//     memory above the start (target: under three pictures' worth);
//   - the PDF export, which prints the page in parts at once, each in a tab
//     of one browser driven over its DevTools pipe, from pictures shrunk to
//     the printed width and joins them, against one `chromium --headless
//     --print-to-pdf` run directly on the whole page file (target: at most
//     0.3x, and 200 steps within 15 s on 8 cores); beside them the same
//     command on an empty page, the browser's start-up that every
//     command-line print pays.
// `--steps N` changes the count (the growth: 10, 50, 200); `--no-pdf` skips
// the browser; `taskset -c 0,1` gives the two-core figure.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "ai/screenshot_prep.h"
#include "core/base64.h"
#include "core/image_codec.h"
#include "export/html.h"
#include "export/pdf.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using namespace bench;

int kSteps = 200;
constexpr int kRounds = 3;

// Reads, encodes and writes each picture: the work the page cannot avoid.
double reference_html(const std::vector<db::StepRow>& steps, const fs::path& out) {
  const auto start = Clock::now();
  const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  for (const db::StepRow& s : steps) {
    const std::string encoded = base64::encode(ai::read_screenshot_file(s.screenshot_path).value_or(""));
    if (::write(fd, encoded.data(), encoded.size()) != ssize_t(encoded.size())) std::perror("write");
  }
  ::close(fd);
  return seconds_since(start);
}

ExportRecording kRecording{"bench", "导出基准 Export benchmark", "app", "2025-01-31 08:45:12", kSteps};

double load_average() {
  double one = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

// Run in a process of its own, whose heap has not been grown by making the
// pictures: the page's peak memory above the start, in KiB.
int measure_page_memory(const fs::path& dir) {
  const fs::path shots = data_screenshots();
  const std::vector<db::StepRow> steps = steps_of(shots, kSteps);
  // The first page faults in code and library pages; a page of one small
  // picture pays for them before anything is measured.
  std::ofstream(shots / "small.jpg", std::ios::binary) << std::string(1024, 'x');
  db::StepRow warm = steps[0];
  warm.screenshot_path = (shots / "small.jpg").string();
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
  const fs::path shots = data_screenshots();
  const std::vector<db::StepRow> steps = steps_of(shots, kSteps);
  const double picture_kib = write_screenshots(shots, kSteps);
  const auto picture_bytes = std::uintmax_t(picture_kib * 1024 * kSteps);
  const ExportRecording& recording = kRecording;

  double best_ref = 1e9, best_page = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    if (auto written = write_export_html(dir / "page.html", recording, steps, {}); !written) {
      std::fprintf(stderr, "page failed: %s\n", written.error().c_str());
      return 1;
    }
    best_page = std::min(best_page, seconds_since(start));
    // Base64 makes four bytes of three.
    if (!holds_pictures(dir / "page.html", picture_bytes / 3 * 4)) return 1;
    best_ref = std::min(best_ref, reference_html(steps, dir / "reference.b64"));
  }
  const long peak_kib = child_peak_kib(std::string(self) + " --page-memory '" + dir.path().string() + "' --steps " +
                                       std::to_string(kSteps));
  std::printf("html: page %.3f s, reference %.3f s, ratio %.2f (target <= 2)\n", best_page, best_ref,
              best_page / best_ref);
  std::printf("html: peak memory above the start %ld KiB = %.2f pictures (target < 3)\n", peak_kib,
              double(peak_kib) / picture_kib);
  if (!with_pdf) return 0;

  const fs::path page = dir / "page.html";
  const auto print_command = [&](const fs::path& html, const std::string& name) {
    return "/usr/bin/chromium --headless=new --disable-gpu --no-sandbox --no-first-run "
           "--disable-extensions --no-pdf-header-footer --user-data-dir='" +
           (dir / (name + "-profile")).string() + "' --print-to-pdf='" + (dir / (name + ".pdf")).string() +
           "' 'file://" + html.string() + "' 2>/dev/null";
  };
  std::ofstream(dir / "empty.html") << "<!DOCTYPE html><p>x</p>";
  auto start = Clock::now();
  if (std::system(print_command(dir / "empty.html", "empty").c_str()) != 0)
    std::fprintf(stderr, "empty page chromium failed\n");
  const double empty_s = seconds_since(start);
  start = Clock::now();
  if (std::system(print_command(page, "direct").c_str()) != 0) std::fprintf(stderr, "direct chromium failed\n");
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
  // The browser re-encodes the pictures, but a PDF of 200 of them is never
  // smaller than a tenth of their files.
  if (!holds_pictures(dir / "export.pdf", picture_bytes / 10)) return 1;
  // The work claimed: every step's header is in the joined document.
  const std::string words = dir.path().string() + "/export.txt";
  if (std::system(("pdftotext '" + (dir / "export.pdf").string() + "' '" + words + "'").c_str()) != 0 ||
      std::ifstream(words).rdbuf() == nullptr) {
    std::fprintf(stderr, "pdftotext failed\n");
    return 1;
  }
  std::ifstream in(words);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (text.find("Step " + std::to_string(kSteps) + ":") == std::string::npos) {
    std::fprintf(stderr, "the exported PDF lacks step %d\n", kSteps);
    return 1;
  }
  std::error_code ec;
  const double export_mib = double(fs::file_size(dir / "export.pdf", ec)) / (1 << 20);
  const double direct_mib = double(fs::file_size(dir / "direct.pdf", ec)) / (1 << 20);
  std::printf(
      "pdf: %d steps, export %.1f s, one chromium on the whole page %.1f s, ratio %.2f (target <= 0.3); "
      "files %.1f MiB and %.1f MiB; load %.1f\n",
      kSteps, export_s, direct_s, export_s / direct_s, export_mib, direct_mib, load_average());
  std::printf("pdf: one chromium printing an empty page (its start-up) %.1f s\n", empty_s);
  return 0;
}

}  // namespace
}  // namespace sarvik::exporting

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  bool with_pdf = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--steps" && i + 1 < argc) sarvik::exporting::kSteps = std::max(1, std::atoi(argv[++i]));
    if (arg == "--no-pdf") with_pdf = false;
  }
  sarvik::exporting::kRecording.total_steps = sarvik::exporting::kSteps;
  if (first == "--page-memory" && argc > 2) return sarvik::exporting::measure_page_memory(argv[2]);
  return sarvik::exporting::run(argv[0], with_pdf);
}
