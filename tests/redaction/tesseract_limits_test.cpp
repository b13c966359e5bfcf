// The memory and time limits of the masking through the real Tesseract
// backend: a picture at the size limit, and a scan on a machine whose cores
// are all busy.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/cores.h"
#include "core/image_codec.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "redaction/commands.h"
#include "redaction/fill_check.h"
#include "redaction/scan_fixture.h"
#include "redaction/screenshot_mask.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::redaction {
namespace {

using namespace std::chrono_literals;
using recorder::testing::TextLineSpec;

constexpr const char* kChildPictureEnv = "SARVIK_TEST_LIMITS_PICTURE";
constexpr const char* kChildReportEnv = "SARVIK_TEST_LIMITS_REPORT";

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
  return -1;
}

// Run only as the child of the test below: masks one picture as the model
// and publishing pipelines do (Base64 in, Base64 PNG out) and reports the
// process's peak memory in KiB.
TEST(TesseractLimitsChild, MasksOnePicture) {
  const char* picture = std::getenv(kChildPictureEnv);
  const char* report = std::getenv(kChildReportEnv);
  if (!picture || !report) GTEST_SKIP() << "started by PeakMemoryOfOneMaskingAtTheSizeLimit";
  platform::Platform platform = platform::null_platform();
  platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  const Detector detector(RedactionConfig::defaults());
  // Short, so the test ends soon; the peak comes with the first parts.
  const auto masked =
      redact_ai_screenshot(platform, base64::encode(sarvik::testing::read_file(picture)), detector, true, 5s);
  EXPECT_TRUE(masked.ok() || masked.error().starts_with("OCR timeout after ")) << masked.error();
  std::ofstream(report) << status_kib("VmHWM:");
}

// Lines of text across the whole picture, one of them a phone number.
platform::Image text_across(std::uint32_t side) {
  std::vector<TextLineSpec> lines;
  for (std::uint32_t y = 200; y + 200 < side; y += 1700)
    for (std::uint32_t x = 100; x + 1500 < side; x += 2300)
      lines.push_back({x == 100 && y == 200 ? "Phone 13812345678" : "Quarterly report by region", int(x), int(y), 24});
  return recorder::testing::render_text_lines(side, side, lines).image;
}

TEST(TesseractLimits, PeakMemoryOfOneMaskingAtTheSizeLimit) {
  sarvik::testing::TempDir dir;
  const std::uint32_t side = 10000;  // 100 million pixels, the most a picture may have
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  {
    platform::Image grey(side, side);
    for (std::size_t i = 0; i < grey.rgba.size(); i += 4) grey.rgba[i] = grey.rgba[i + 1] = grey.rgba[i + 2] = 128;
    for (std::size_t i = 3; i < grey.rgba.size(); i += 4) grey.rgba[i] = 255;
    cases.push_back({"grey.png", *png::encode_rgba(side, side, grey.rgba.data())});
  }
  {
    const platform::Image text = text_across(side);
    cases.push_back({"text.jpg", *codec::encode_jpeg(side, side, text.rgba.data(), 90)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto picture = dir / c.name;
    std::ofstream(picture, std::ios::binary) << c.bytes;
    const auto report = dir / "peak";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::setenv(kChildPictureEnv, picture.c_str(), 1);
      ::setenv(kChildReportEnv, report.c_str(), 1);
      const std::string filter = "--gtest_filter=TesseractLimitsChild.MasksOnePicture";
      ::execl("/proc/self/exe", "tesseract_limits_child", filter.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    long peak_kib = 0;
    std::ifstream(report) >> peak_kib;
    std::printf("[ peak ] %s: %ld MiB\n", c.name, peak_kib / 1024);
    // The decoded picture alone is 400 MB.
    EXPECT_GT(peak_kib, 0);
    EXPECT_LT(peak_kib, 1536L * 1024);
  }
}

// Busy loops on every core the test may use, several to a core, until it ends.
class BusyMachine {
 public:
  BusyMachine() {
    const unsigned count = 4 * usable_cores();
    for (unsigned i = 0; i < count; ++i)
      threads_.emplace_back([this] {
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
  }
  ~BusyMachine() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

class TesseractBusyScan : public testing::RedactionDbTest {};

// The limit of a picture's recognition holds its work, not the time it waits
// for a core: with every core busy several times over, each picture is
// still recognised and its phone number masked.
TEST_F(TesseractBusyScan, EveryPictureIsMaskedWhileEveryCoreIsBusy) {
  platform_.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  store_config(R"({"redact_before_export":true})");
  add_recording("r");
  std::vector<recorder::testing::TextPicture> pictures;
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    pictures.push_back(recorder::testing::render_text_lines(
        900, 300, {{"Quarterly report by region", 60, 60, 26}, {"Phone 1381234567" + std::to_string(i), 60, 180, 26}}));
    const auto path = sarvik::testing::screenshots_folder() / ("main_" + std::to_string(i) + "_0.png");
    ASSERT_TRUE(recorder::testing::write_png_file(path, pictures.back().image));
    paths.push_back(path.string());
    add_step("r", "s" + std::to_string(i), i, "screenshot_path = '" + path.string() + "'");
  }

  testing::RecordedEvents events;
  std::atomic<bool> cancel{false};
  ScanServices services;
  services.platform = platform_;
  // Several times the work of one of these pictures (languages loaded
  // included), and far less than the time each takes on this machine now.
  services.ocr_limit = 4s;
  Result<ScanResult> result = error("not run");
  {
    BusyMachine busy;
    result = scan_redact_screenshots(events, db(), "r", "block", cancel, services);
  }
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->failed_count, 0u);
  EXPECT_EQ(result->redacted_count, 4u);
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    auto after = codec::decode_image(sarvik::testing::read_file(paths[i]));
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(testing::check_line_filled(pictures[i].image, after->rgba, pictures[i].lines[1]).ink_left, 0u);
  }
}

}  // namespace
}  // namespace sarvik::redaction
