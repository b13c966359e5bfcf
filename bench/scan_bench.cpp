// The screenshot scan of a recording against the `tesseract` command on the
// same stored pictures, measured in the same run with OMP_THREAD_LIMIT=1 for
// both: 20 text-rich full-HD JPEG screenshots with a finding in small text
// and 20 without one (which get every further look the scan spends). The
// command runs one picture after another and one per core at once (the
// scan masks a picture per core at once); the goal is a clean scan within
// 1.5x the command one per core. Each scan recognises afresh (the findings
// kept from the scan before are dropped) within the program's own limit per
// picture. Two rounds (or as many as given), the load printed with each.
// "One per core" counts the cores the process may run on, so that under
// `taskset -c 0,1` the command runs two at once. The pages set their lines
// 22 pixels apart, as a real full-HD screen does (30 for a roomier page, as
// a second argument). For the clean pictures the CPU time of each kind of
// look is printed: the first in colour, the second in grey at what the
// first left; for each scan also the CPU it spent beside the looks (decoding,
// enlarging, covering) and how many recognitions ran at once at most.
//
//   make bench && build-bench/bench/scan_bench
//   taskset -c 0,1 build-bench/bench/scan_bench [rounds] [22|30]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/app_events.h"
#include "core/cores.h"
#include "core/paths.h"
#include "core/png.h"
#include "db/database.h"
#include "desktop_page.h"
#include "load_now.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/pictures/screenshot.h"
#include "redaction/commands.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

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

// What the recognitions cost, by kind of look: the first in colour, the
// second in grey (with one threshold or one for each part), and how many ran
// at once at most: the threads the scan chose, as they really worked.
struct LookCosts {
  std::atomic<int> count{0};
  std::atomic<std::int64_t> colour_ns{0}, grey_ns{0};
  std::atomic<int> colour{0}, grey{0};
  std::atomic<int> running{0}, most_at_once{0};
  void reset() {
    count = colour = grey = running = most_at_once = 0;
    colour_ns = grey_ns = 0;
  }
};

std::int64_t thread_cpu_ns() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Whether every sampled pixel is grey: the second look's picture.
bool looks_grey(const platform::Image& image) {
  for (std::size_t i = 0; i + 2 < image.rgba.size(); i += 4 * 997)
    if (image.rgba[i] != image.rgba[i + 1] || image.rgba[i] != image.rgba[i + 2]) return false;
  return true;
}

// Counts the recognitions of the engine it wraps and their CPU time, which
// each spends on the OCR thread that calls it.
class CountingEngine : public platform::OcrEngine {
 public:
  CountingEngine(std::shared_ptr<platform::OcrEngine> inner, LookCosts& costs)
      : inner_(std::move(inner)), costs_(costs) {}
  Result<std::vector<platform::OcrTextLine>> recognize(const platform::Image& image,
                                                       const platform::OcrCancelCheck& cancelled) override {
    return timed(looks_grey(image), [&] { return inner_->recognize(image, cancelled); });
  }
  Result<std::vector<platform::OcrTextLine>> recognize_uneven(const platform::Image& image,
                                                              const platform::OcrCancelCheck& cancelled) override {
    return timed(true, [&] { return inner_->recognize_uneven(image, cancelled); });
  }

 private:
  template <typename Look>
  Result<std::vector<platform::OcrTextLine>> timed(bool grey, Look look) {
    ++costs_.count;
    const int now = ++costs_.running;
    for (int most = costs_.most_at_once; now > most && !costs_.most_at_once.compare_exchange_weak(most, now);) {
    }
    const std::int64_t start = thread_cpu_ns();
    auto lines = look();
    (grey ? costs_.grey_ns : costs_.colour_ns) += thread_cpu_ns() - start;
    --costs_.running;
    ++(grey ? costs_.grey : costs_.colour);
    return lines;
  }
  std::shared_ptr<platform::OcrEngine> inner_;
  LookCosts& costs_;
};

class CountingOcr : public platform::Ocr {
 public:
  LookCosts costs;
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_user_languages() override {
    return wrap(inner_.engine_for_user_languages());
  }
  Result<std::shared_ptr<platform::OcrEngine>> engine_for_language(std::string_view tag) override {
    return wrap(inner_.engine_for_language(tag));
  }

 private:
  Result<std::shared_ptr<platform::OcrEngine>> wrap(Result<std::shared_ptr<platform::OcrEngine>> engine) {
    if (!engine) return engine;
    return std::shared_ptr<platform::OcrEngine>(std::make_shared<CountingEngine>(*engine, costs));
  }
  platform::tesseract::TesseractOcr inner_;
};

// A text-rich window as the recorder stores it, its lines `row` pixels
// apart; one with a finding holds a phone number or an address in small text.
std::string screenshot(int index, bool with_finding, int row) {
  const std::string finding = index % 2 ? "13812345678" : "li.wei@example.com";
  return bench::desktop_page_jpeg(std::uint32_t(index) + (with_finding ? 100 : 0), with_finding ? finding : "", row);
}

// The CPU time used so far by this process (RUSAGE_SELF) or its ended
// children (RUSAGE_CHILDREN).
double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// `tesseract <file> <out> -l <languages>` started; the child's id, or -1.
pid_t start_tesseract(const fs::path& file, const fs::path& out_base, const std::string& languages) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Its notes ("Estimating resolution as …") would bury the figures.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::execlp("tesseract", "tesseract", file.c_str(), out_base.c_str(), "-l", languages.c_str(), "--psm", "3",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

// The command on every picture, at most `at_once` of them running; false
// when one did not run or failed.
bool run_tesseract_on(const std::vector<fs::path>& pictures, const fs::path& out_dir, const std::string& languages,
                      unsigned at_once) {
  bool ok = true;
  unsigned running = 0;
  const auto reap = [&] {
    int status = 0;
    if (::wait(&status) < 0 || !succeeded(status)) ok = false;
    --running;
  };
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    if (running == at_once) reap();
    if (start_tesseract(pictures[i], out_dir / std::to_string(i), languages) < 0) {
      ok = false;
      continue;
    }
    ++running;
  }
  while (running > 0) reap();
  return ok;
}

struct Set {
  std::vector<fs::path> paths;
  std::vector<std::string> originals;
  void restore() const {
    for (std::size_t i = 0; i < paths.size(); ++i)
      std::ofstream(paths[i], std::ios::binary | std::ios::trunc) << originals[i];
  }
};

Set make_set(const std::string& prefix, bool with_finding, int row) {
  Set set;
  for (int i = 0; i < kPictures; ++i) {
    const fs::path path = sarvik::testing::screenshots_folder() / (prefix + std::to_string(i) + "_0.jpg");
    set.originals.push_back(screenshot(i, with_finding, row));
    set.paths.push_back(path);
  }
  set.restore();
  return set;
}

using sarvik::bench::load_now;

}  // namespace

int main(int argc, char** argv) {
  // A number of rounds may be given: a run on two cores takes long.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2;
  const int row = argc > 2 && std::atoi(argv[2]) == bench::kRoomyRows ? bench::kRoomyRows : bench::kScreenRows;
  // Both sides recognise on one thread; the variable reaches the command's
  // OpenMP runtime and this process's alike.
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  (void)paths::ensure_private_dir(sarvik::testing::screenshots_folder());
  fs::create_directories(dir / "tesseract_out");

  auto ocr = std::make_shared<CountingOcr>();
  redaction::ScanServices services;
  services.platform = platform::null_platform();
  services.platform.ocr = ocr;
  const std::string languages = platform::tesseract::languages_for_locale(platform::tesseract::user_locale());
  const unsigned cores = usable_cores();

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
  std::printf("drawing %d + %d screenshots, lines %d px apart...\n", kPictures, kPictures, row);
  const Set found = make_set("found_", true, row);
  const Set clean = make_set("clean_", false, row);
  add_steps("found", found);
  add_steps("clean", clean);

  const auto exec_sql = [&](const char* sql) {
    auto guard = db.lock();
    if (auto done = (*guard)->execute_batch(sql); !done) std::printf("sql: %s\n", done.error().c_str());
  };
  NoEvents events;
  std::atomic<bool> cancel{false};
  const auto scan = [&](const std::string& recording, const Set& set) {
    ocr->costs.reset();
    exec_sql("DELETE FROM picture_findings");
    const auto start = Clock::now();
    const double cpu = cpu_seconds(RUSAGE_SELF);
    auto result = redaction::scan_redact_screenshots(events, db, recording, "blur", cancel, services);
    const double took = seconds_since(start);
    const double beside_looks =
        cpu_seconds(RUSAGE_SELF) - cpu - double(ocr->costs.colour_ns.load() + ocr->costs.grey_ns.load()) / 1e9;
    set.restore();
    if (!result)
      std::printf("  scan failed: %s\n", result.error().c_str());
    else
      std::printf(
          "  %-6s processed %llu, masked %llu, failed %llu, %.2f recognitions per picture; CPU a look: first "
          "(colour) %.2f s x %d, second (grey) %.2f s x %d; %d threads recognised at once; CPU beside the looks "
          "%.2f s a picture\n",
          recording.c_str(), (unsigned long long)result->processed, (unsigned long long)result->redacted_count,
          (unsigned long long)result->failed_count, double(ocr->costs.count.load()) / kPictures,
          ocr->costs.colour ? double(ocr->costs.colour_ns.load()) / 1e9 / ocr->costs.colour : 0.0,
          ocr->costs.colour.load(), ocr->costs.grey ? double(ocr->costs.grey_ns.load()) / 1e9 / ocr->costs.grey : 0.0,
          ocr->costs.grey.load(), ocr->costs.most_at_once.load(), beside_looks / kPictures);
    return took;
  };
  const auto command = [&](const Set& set, unsigned at_once) {
    const auto start = Clock::now();
    const double cpu = cpu_seconds(RUSAGE_CHILDREN);
    if (!run_tesseract_on(set.paths, dir / "tesseract_out", languages, at_once))
      std::printf("  tesseract failed on a picture\n");
    const double took = seconds_since(start);
    std::printf("  tesseract, %u at once: CPU %.2f s a picture\n", at_once,
                (cpu_seconds(RUSAGE_CHILDREN) - cpu) / kPictures);
    return took;
  };
  // The OCR threads load their languages once; keep that out of the timing.
  (void)scan("found", found);

  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d, load at the start %s\n", round, load_now().c_str());
    const double one_by_one = command(clean, 1);
    const double per_core = command(clean, cores);
    const double with_findings = scan("found", found);
    const double clean_scan = scan("clean", clean);
    std::printf("%-52s %8.2f s\n", ("tesseract -l " + languages + ", 20 stored pictures, one by one").c_str(),
                one_by_one);
    std::printf("%-52s %8.2f s\n", ("  the same, " + std::to_string(cores) + " at once").c_str(), per_core);
    std::printf("%-52s %8.2f s   %.2fx one by one, %.2fx %u at once\n", "scan, 20 screenshots with a finding",
                with_findings, with_findings / one_by_one, with_findings / per_core, cores);
    std::printf("%-52s %8.2f s   %.2fx one by one, %.2fx %u at once (goal <= 1.5x)\n", "scan, 20 clean screenshots",
                clean_scan, clean_scan / one_by_one, clean_scan / per_core, cores);
    std::printf("load at the end %s\n", load_now().c_str());
  }
  return 0;
}
