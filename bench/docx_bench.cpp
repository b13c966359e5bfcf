// The Word and Markdown exports of a large recording: 200 steps with a 300 KB
// 1920 x 1080 JPEG screenshot each. A small tool rather than Google
// Benchmark, since each figure is a ratio against a reference run in the
// same process:
//   - the Word file against `zip -q -0` packing the same 200 pictures
//     (target: within 2x), and its peak memory above the start (target: under
//     three pictures' worth);
//   - the Markdown text made and written against writing the same text with
//     one write (target: within 2x).
// Run `make bench && build-bench/bench/docx_bench`.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "export/docx.h"
#include "export/text.h"
#include "export_fixtures.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using namespace bench;

constexpr int kSteps = 200;
constexpr int kRounds = 3;
constexpr int kTextRepeats = 500;

const ExportRecording kRecording{"bench", "导出基准 Export benchmark", "app", "2025-01-31 08:45:12", kSteps};

// The file written whole, as the export driver writes a text export.
void write_whole(const fs::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (::write(fd, text.data(), text.size()) != ssize_t(text.size())) std::perror("write");
  ::close(fd);
}

// Run in a process of its own, whose heap has not been grown by making the
// pictures: the Word export's peak memory above the start, in KiB.
int measure_docx_memory(const fs::path& dir) {
  const std::vector<db::StepRow> steps = steps_of(data_screenshots(), kSteps);
  // The first export faults in code and library pages; one of a single
  // picture pays for them before anything is measured.
  (void)export_docx(kRecording, {steps[0]}, dir / "warm.docx", {});
  reset_peak();
  const long before = status_kib("VmRSS:");
  if (!export_docx(kRecording, steps, dir / "memory.docx", {})) return 1;
  std::printf("%ld\n", status_kib("VmHWM:") - before);
  return 0;
}

int run(const char* self) {
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  const fs::path shots = data_screenshots();
  const std::vector<db::StepRow> steps = steps_of(shots, kSteps);
  const double picture_kib = write_screenshots(shots, kSteps);
  const auto picture_bytes = std::uintmax_t(picture_kib * 1024 * kSteps);

  const std::string zip_command = "cd '" + shots.string() + "' && rm -f '" + dir.path().string() +
                                  "/reference.zip' && zip -q -0 '" + dir.path().string() + "/reference.zip' shot_*.jpg";
  double best_docx = 1e9, best_zip = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    if (auto written = export_docx(kRecording, steps, dir / "export.docx", {}); !written) {
      std::fprintf(stderr, "docx failed: %s\n", written.error().c_str());
      return 1;
    }
    best_docx = std::min(best_docx, seconds_since(start));
    // JPEG data does not shrink in the zip, so the file holds at least the pictures.
    if (!holds_pictures(dir / "export.docx", picture_bytes * 9 / 10)) return 1;
    start = Clock::now();
    if (std::system(zip_command.c_str()) != 0) {
      std::fprintf(stderr, "zip failed\n");
      return 1;
    }
    best_zip = std::min(best_zip, seconds_since(start));
  }
  const long peak_kib = child_peak_kib(std::string(self) + " --docx-memory '" + dir.path().string() + "'");
  std::printf("docx: export %.3f s, zip -q -0 %.3f s, ratio %.2f (target <= 2)\n", best_docx, best_zip,
              best_docx / best_zip);
  std::printf("docx: peak memory above the start %ld KiB = %.2f pictures (target < 3)\n", peak_kib,
              double(peak_kib) / picture_kib);

  const std::string text = export_markdown(kRecording, steps);
  double best_md = 1e9, best_write = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    for (int i = 0; i < kTextRepeats; ++i) write_whole(dir / "export.md", export_markdown(kRecording, steps));
    best_md = std::min(best_md, seconds_since(start) / kTextRepeats);
    start = Clock::now();
    for (int i = 0; i < kTextRepeats; ++i) write_whole(dir / "export.md", text);
    best_write = std::min(best_write, seconds_since(start) / kTextRepeats);
  }
  std::printf("markdown: %zu bytes, made and written %.1f us, one write %.1f us, ratio %.2f (target <= 2)\n",
              text.size(), best_md * 1e6, best_write * 1e6, best_md / best_write);
  return 0;
}

}  // namespace
}  // namespace sarvik::exporting

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--docx-memory" && argc > 2) return sarvik::exporting::measure_docx_memory(argv[2]);
  return sarvik::exporting::run(argv[0]);
}
