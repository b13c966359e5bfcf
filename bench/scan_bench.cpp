// The screenshot scan of a recording against the `tesseract` command,
// measured in the same run with OMP_THREAD_LIMIT=1 for both:
//
//   findings   scan_redact_screenshots over 20 full-HD screenshots whose first
//              recognition finds a phone number, against `tesseract` run on
//              the same pictures enlarged twice, one after another, with the
//              scan's languages (target: at most 0.35x; the scan masks a
//              picture per core at once);
//   clean      the same scan over 20 screenshots without a finding, which
//              every picture passes through up to seven looks (six without
//              colour, as these are); the recognitions per picture are
//              counted and the time set against the same reference.
//
//   make bench && build-bench/bench/scan_bench

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app_events.h"
#include "core/paths.h"
#include "core/png.h"
#include "db/database.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/pictures/screenshot.h"
#include "redaction/commands.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"
#include "text_page.h"

namespace {

using namespace sarvik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kPictures = 20;

class NoEvents : public AppEvents {
 public:
  void emit(std::string_view, const json::OrderedValue&) override {}
  void show_notification(std::string_view, std::string_view) override {}
};

// Counts the recognitions of the engine it wraps.
class CountingEngine : public platform::OcrEngine {
 public:
  CountingEngine(std::shared_ptr<platform::OcrEngine> inner, std::atomic<int>& count)
      : inner_(std::move(inner)), count_(count) {}
  Result<std::vector<platform::OcrTextLine>> recognize(const platform::Image& image,
                                                       const platform::OcrCancelCheck& cancelled) override {
    ++count_;
    return inner_->recognize(image, cancelled);
  }

 private:
  std::shared_ptr<platform::OcrEngine> inner_;
  std::atomic<int>& count_;
};

class CountingOcr : public platform::Ocr {
 public:
  std::atomic<int> recognitions{0};
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override {
    return wrap(inner_.engine_for_user_languages());
  }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view tag) override {
    return wrap(inner_.engine_for_language(tag));
  }

 private:
  Result<std::shared_ptr<platform::OcrEngine>> wrap(Result<std::shared_ptr<platform::OcrEngine>> engine) {
    if (!engine) return engine;
    return std::shared_ptr<platform::OcrEngine>(std::make_shared<CountingEngine>(*engine, recognitions));
  }
  platform::tesseract::TesseractOcr inner_;
};

// A window-like page with a phone number on some rows when `with_finding`.
platform::Image screenshot(int index, bool with_finding) {
  return bench::text_page(with_finding ? "Phone 13812345678" : "Account settings and privacy", index);
}

platform::Image enlarged_twice(const platform::Image& image) {
  platform::Image out(image.width * 2, image.height * 2);
  for (std::uint32_t y = 0; y < out.height; ++y)
    for (std::uint32_t x = 0; x < out.width; ++x) std::copy_n(image.pixel(x / 2, y / 2), 4, out.pixel(x, y));
  return out;
}

void write_png(const fs::path& path, const platform::Image& image) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << *png::encode_rgba(image.width, image.height, image.rgba.data());
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `tesseract <file> <out> -l <languages> --dpi 144`, waited for; false when it
// did not run or failed.
bool run_tesseract(const fs::path& file, const fs::path& out_base, const std::string& languages) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::execlp("tesseract", "tesseract", file.c_str(), out_base.c_str(), "-l", languages.c_str(), "--dpi", "144", "--psm",
             "3", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Set {
  std::vector<fs::path> paths;
  std::vector<std::string> originals;
  std::vector<fs::path> enlarged;
  void restore() const {
    for (std::size_t i = 0; i < paths.size(); ++i)
      std::ofstream(paths[i], std::ios::binary | std::ios::trunc) << originals[i];
  }
};

Set make_set(const std::string& prefix, bool with_finding, const fs::path& enlarged_dir) {
  Set set;
  for (int i = 0; i < kPictures; ++i) {
    const platform::Image image = screenshot(i, with_finding);
    const fs::path path = sarvik::testing::screenshots_folder() / (prefix + std::to_string(i) + "_0.png");
    write_png(path, image);
    set.paths.push_back(path);
    set.originals.push_back(sarvik::testing::read_file(path));
    const fs::path big = enlarged_dir / (prefix + std::to_string(i) + "_x2.png");
    write_png(big, enlarged_twice(image));
    set.enlarged.push_back(big);
  }
  return set;
}

}  // namespace

int main() {
  // Both sides recognise on one thread; the variable reaches the command's
  // OpenMP runtime and this process's alike.
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  (void)paths::ensure_private_dir(sarvik::testing::screenshots_folder());
  fs::create_directories(dir / "enlarged");

  auto ocr = std::make_shared<CountingOcr>();
  redaction::ScanServices services;
  services.platform = platform::null_platform();
  services.platform.ocr = ocr;
  services.ocr_limit = std::chrono::minutes(2);
  const std::string languages = platform::tesseract::languages_for_locale(platform::tesseract::user_locale());

  auto conn = db::open_shared_connection(dir / "sarvik.db");
  if (!conn) {
    std::printf("database: %s\n", conn.error().c_str());
    return 1;
  }
  db::DbState db(std::move(conn).value(), sarvik::testing::temp_screenshot_store());
  {
    auto guard = db.lock();
    (void)(*guard)->execute_batch(
        "INSERT INTO settings (key, value) VALUES ('redaction_config', '{\"redact_before_export\":true}');"
        "INSERT INTO recordings (id, title, app_name) VALUES ('found', 'f', 'a'), ('clean', 'c', 'a')");
  }
  const auto add_steps = [&](const std::string& recording, const Set& set) {
    auto guard = db.lock();
    for (int i = 0; i < kPictures; ++i) {
      auto stmt = (*guard)->prepare(
          "INSERT INTO steps (id, recording_id, order_index, step_number, screenshot_path) VALUES (?1, ?2, ?3, ?4, "
          "?5)");
      (void)stmt->bind_all(recording + std::to_string(i), recording, std::int64_t(i), std::int64_t(i + 1),
                           set.paths[std::size_t(i)].string());
      (void)stmt->run();
    }
  };
  std::printf("rendering %d + %d screenshots...\n", kPictures, kPictures);
  const Set found = make_set("found_", true, dir / "enlarged");
  const Set clean = make_set("clean_", false, dir / "enlarged");
  add_steps("found", found);
  add_steps("clean", clean);

  NoEvents events;
  std::atomic<bool> cancel{false};
  const auto scan = [&](const std::string& recording) {
    ocr->recognitions = 0;
    const auto start = Clock::now();
    auto result = redaction::scan_redact_screenshots(events, db, recording, "blur", cancel, services);
    const double took = seconds_since(start);
    if (!result)
      std::printf("scan failed: %s\n", result.error().c_str());
    else
      std::printf("  %-6s processed %llu, masked %llu, failed %llu, %d recognitions\n", recording.c_str(),
                  (unsigned long long)result->processed, (unsigned long long)result->redacted_count,
                  (unsigned long long)result->failed_count, ocr->recognitions.load());
    return took;
  };
  // The OCR thread loads its languages once; keep that out of the timing.
  (void)scan("found");
  found.restore();

  const fs::path out = dir / "tesseract_out";
  (void)run_tesseract(found.enlarged[0], out, languages);
  const auto start = Clock::now();
  for (const auto& picture : found.enlarged)
    if (!run_tesseract(picture, out, languages)) std::printf("tesseract failed on %s\n", picture.c_str());
  const double reference = seconds_since(start);

  const double with_findings = scan("found");
  const double clean_scan = scan("clean");
  const int clean_passes = ocr->recognitions.load();

  std::printf("%-48s %8.2f s\n", ("tesseract -l " + languages + ", 20 pictures x2").c_str(), reference);
  std::printf("%-48s %8.2f s   ratio %.2f (target <= 0.35)\n", "scan, 20 screenshots with a first-pass finding",
              with_findings, with_findings / reference);
  std::printf("%-48s %8.2f s   ratio %.2f (%.1f recognitions per picture)\n", "scan, 20 clean screenshots", clean_scan,
              clean_scan / reference, double(clean_passes) / kPictures);
  return 0;
}
