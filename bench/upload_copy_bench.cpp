// The masked copy of a published step against one OCR pass of the same
// picture, measured in the same run with OMP_THREAD_LIMIT=1 for both:
//
//   ocr pass      `ocr_image_lines_with_timeout` of the full-HD screenshot as
//                 the recorder stores it (JPEG), the picture enlarged twice;
//   upload copy   `redact_upload_copy` of the same picture as Base64 with the
//                 step's four texts, a phone number among the picture's lines
//                 (target: at most 1.2x the OCR pass).
//
// Rounds alternate so that a busy machine slows both sides alike; the
// medians are compared.
//
//   make bench && build-bench/bench/upload_copy_bench

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/image_codec.h"
#include "core/paths.h"
#include "db/database.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/pictures/screenshot.h"
#include "recorder/text/text_recognition.h"
#include "redaction/upload_copy.h"
#include "support/temp_dir.h"
#include "text_page.h"

namespace {

using namespace sarvik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  (void)paths::ensure_private_dir(recorder::screenshots_dir());

  platform::Platform platform = platform::null_platform();
  platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  const auto limit = std::chrono::minutes(2);

  const platform::Image image = bench::text_page();
  auto jpeg = codec::encode_jpeg(image.width, image.height, image.rgba.data(), 85);
  if (!jpeg) {
    std::printf("jpeg: %s\n", jpeg.error().c_str());
    return 1;
  }
  const fs::path path = recorder::screenshots_dir() / "main_1_0.jpg";
  std::ofstream(path, std::ios::binary) << *jpeg;
  const std::string picture = base64::encode(*jpeg);
  const std::vector<std::string> texts = {"点击 保存", "联系 13812345678 后保存", "保存前先检查", "报表 - Sheet1"};

  auto conn = db::open_shared_connection(dir / "sarvik.db");
  if (!conn) {
    std::printf("database: %s\n", conn.error().c_str());
    return 1;
  }
  db::DbState db(std::move(conn).value());
  {
    auto guard = db.lock();
    (void)(*guard)->execute_batch(
        "INSERT INTO settings (key, value) VALUES ('redaction_config', "
        "'{\"redact_before_export\":true,\"mode\":\"block\"}')");
  }

  const auto ocr_pass = [&] {
    const auto start = Clock::now();
    auto lines = recorder::ocr_image_lines_with_timeout(platform, path, limit);
    if (!lines) {
      std::printf("ocr: %s\n", lines.error().c_str());
      std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  bool masked = false;
  const auto upload_copy = [&] {
    const auto start = Clock::now();
    auto copy = redaction::redact_upload_copy(db, platform, texts, picture, limit);
    if (!copy) {
      std::printf("upload copy: %s\n", copy.error().c_str());
      std::exit(1);
    }
    masked = copy->image_base64 != picture && copy->texts[1] != texts[1];
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  // The first pass on a thread loads the recogniser's languages.
  (void)ocr_pass();
  (void)upload_copy();
  std::vector<double> ocr, copy;
  for (int round = 0; round < kRounds; ++round) {
    ocr.push_back(ocr_pass());
    copy.push_back(upload_copy());
  }
  const double ocr_ms = median(ocr), copy_ms = median(copy);
  std::printf("one OCR pass of 1920x1080:         %8.1f ms (median of %d)\n", ocr_ms, kRounds);
  std::printf("redact_upload_copy of the same:    %8.1f ms (median of %d), picture masked: %s\n", copy_ms, kRounds,
              masked ? "yes" : "NO");
  const double ratio = copy_ms / ocr_ms;
  std::printf("ratio %.2fx (target at most 1.2x): %s\n", ratio, ratio <= 1.2 && masked ? "ok" : "MISSED");
  return 0;
}
