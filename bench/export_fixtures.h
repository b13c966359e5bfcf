#pragma once
// What the export benchmarks share: screenshot files like a real recording's,
// and the process's resident memory for peak measurements.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_images.h"
#include "core/image_codec.h"
#include "export/export_records.h"
#include "support/screenshots.h"

namespace sarvik::exporting::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

// Starts a new peak: the kernel sets VmHWM back to the current VmRSS.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A desktop-like 1920 x 1080 JPEG of about 300 KB, unlike any other seed's.
using ::sarvik::bench::screenshot_jpeg;

// Writes shot_0.jpg to shot_<count - 1>.jpg into `dir`, says so and returns
// their average size in KiB.
inline double write_screenshots(const std::filesystem::path& dir, int count) {
  std::size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const std::string jpeg = screenshot_jpeg(std::uint32_t(i));
    bytes += jpeg.size();
    std::ofstream(dir / ("shot_" + std::to_string(i) + ".jpg"), std::ios::binary) << jpeg;
  }
  const double kib = double(bytes) / count / 1024.0;
  std::printf("%d steps, pictures of %.0f KiB on average\n", count, kib);
  return kib;
}

// The screenshot folder of the data folder that XDG_DATA_HOME names, made if
// missing: the exports read stored pictures from the data folder only, so a
// picture elsewhere would be left out and the figure would measure nothing.
inline std::filesystem::path data_screenshots() {
  const std::filesystem::path folder = ::sarvik::testing::screenshots_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder;
}

// False, and says so, when `file` is smaller than `min_bytes`: the pictures
// the figure claims to carry did not get into it.
inline bool holds_pictures(const std::filesystem::path& file, std::uintmax_t min_bytes) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (!ec && size >= min_bytes) return true;
  std::fprintf(stderr, "FAILED: %s has %ju bytes, fewer than the %ju of its pictures\n", file.c_str(),
               ec ? std::uintmax_t(0) : size, min_bytes);
  return false;
}

// The number a child process prints (a peak in KiB); -1 when it prints none.
inline long child_peak_kib(const std::string& command) {
  long kib = -1;
  if (FILE* child = ::popen(command.c_str(), "r")) {
    if (std::fscanf(child, "%ld", &kib) != 1) kib = -1;
    ::pclose(child);
  }
  return kib;
}

// Steps numbered 1 to `count`, each naming the picture shot_<i>.jpg in `dir`.
inline std::vector<db::StepRow> steps_of(const std::filesystem::path& dir, int count) {
  std::vector<db::StepRow> steps;
  for (int i = 0; i < count; ++i) {
    db::StepRow s;
    s.id = "step-" + std::to_string(i);
    s.step_number = i + 1;
    s.order_index = i;
    s.action_type = "click";
    s.title = "第 " + std::to_string(i + 1) + " 步 Click the button";
    s.description = "Description of step " + std::to_string(i + 1);
    s.screenshot_path = (dir / ("shot_" + std::to_string(i) + ".jpg")).string();
    steps.push_back(std::move(s));
  }
  return steps;
}

}  // namespace sarvik::exporting::bench
