// The export command's own cost, each figure a ratio against a reference
// measured in the same run:
//
//   html   a 200-step HTML export through export_recording (load, switch
//          read, path, write) against the HTML writer alone on the same
//          records (target: within 1.1x);
//   mask   the masking of 40 full-HD screenshots whose first recognition
//          finds a phone number, on 2 threads and on one per core the
//          process may use (`taskset` narrows it), against the same
//          recognitions run on as many plain threads right before it, which
//          is what the cores give at the time (target: within 1.3x); every
//          masking recognises afresh (the findings and masked copies kept
//          are dropped first).
//          Tesseract runs with OMP_THREAD_LIMIT=1.
//   again  a 12-step recording of those screenshots exported masked a
//          second time (its masked copies kept from the first), in HTML, Word,
//          PDF and the long image, against the same export with masking off
//          (target: within 1.2x); the median of a few runs of each, in turns.
//
//   make bench && build-bench/bench/export_command_bench [--no-mask]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/cores.h"
#include "core/paths.h"
#include "core/png.h"
#include "db/database.h"
#include "export/commands.h"
#include "export/html.h"
#include "export_fixtures.h"
#include "load_now.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "recorder/pictures/screenshot.h"
#include "support/screenshots.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using namespace bench;
using sarvik::bench::load_now;

constexpr int kSteps = 200;
constexpr int kRounds = 5;
constexpr int kMaskPictures = 40;

void exec(db::DbState& db, const std::string& sql) {
  auto guard = db.lock();
  if (auto done = (*guard)->execute_batch(sql); !done) std::printf("sql: %s\n", done.error().c_str());
}

void add_step(db::DbState& db, const std::string& recording, int i, const std::string& path) {
  auto guard = db.lock();
  auto stmt = (*guard)->prepare(
      "INSERT INTO steps (id, recording_id, order_index, step_number, action_type, title, description, "
      "screenshot_path) VALUES (?1, ?2, ?3, ?4, 'click', ?5, ?6, ?7)");
  (void)stmt->bind_all(recording + "-" + std::to_string(i), recording, std::int64_t(i), std::int64_t(i + 1),
                       "第 " + std::to_string(i + 1) + " 步 Click the button",
                       "Description of step " + std::to_string(i + 1), path);
  (void)stmt->run();
}

int html_figure(db::DbState& db, const fs::path& dir) {
  exec(db,
       "INSERT OR REPLACE INTO settings (key, value) VALUES ('redaction_config', '{\"redact_before_export\":false}');"
       "INSERT INTO recordings (id, title, app_name) VALUES ('html', '导出基准 Export benchmark', 'app')");
  const fs::path shots = data_screenshots();
  const double picture_kib = write_screenshots(shots, kSteps);
  const auto picture_bytes = std::uintmax_t(picture_kib * 1024 * kSteps);
  for (int i = 0; i < kSteps; ++i) add_step(db, "html", i, (shots / ("shot_" + std::to_string(i) + ".jpg")).string());
  auto records = load_export_records(db, "html");
  if (!records) {
    std::printf("load: %s\n", records.error().c_str());
    return 1;
  }
  const ExportServices services;
  double best_writer = 1e9, best_command = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    if (auto r = write_export_html(dir / "writer.html", records->recording, records->steps, {}); !r) {
      std::printf("writer: %s\n", r.error().c_str());
      return 1;
    }
    best_writer = std::min(best_writer, seconds_since(start));
    start = Clock::now();
    auto done =
        export_recording(db, "html", "html", (dir / "command.html").string(), std::nullopt, {}, std::nullopt, services);
    if (!done) {
      std::printf("export: %s\n", done.error().c_str());
      return 1;
    }
    best_command = std::min(best_command, seconds_since(start));
    if (!holds_pictures(dir / "writer.html", picture_bytes / 3 * 4) ||
        !holds_pictures(dir / "command.html", picture_bytes / 3 * 4))
      return 1;
  }
  std::printf("%-52s %8.3f s\n", "HTML writer alone, 200 steps", best_writer);
  std::printf("%-52s %8.3f s   ratio %.3f (target <= 1.1)\n", "export_recording html, same records", best_command,
              best_command / best_writer);
  return 0;
}

// A window-like page of 13 lines, one of them a phone number.
platform::Image text_screenshot(int index) {
  std::vector<recorder::testing::TextLineSpec> lines;
  const char* english[] = {"File  Edit  View  Insert  Format  Tools  Help", "Quarterly report: revenue by region",
                           "Click Save to keep your changes", "Search settings"};
  const char* chinese[] = {"文件 编辑 视图 插入 格式 工具 帮助", "第三季度各地区销售额报告", "点击保存以保留您的更改",
                           "搜索设置"};
  for (int row = 0; row < 6; ++row) {
    lines.push_back({row == 2 ? "Phone 13812345678" : english[(row + index) % 4], 40, 80 + row * 150, 22});
    lines.push_back({chinese[(row + index) % 4], 1000, 80 + row * 150, 24});
  }
  // Each picture its own: the masking recognises a picture it saw once in
  // the same export no second time.
  lines.push_back({"Page " + std::to_string(index + 1), 40, 1000, 22});
  return recorder::testing::render_text_lines(1920, 1080, lines).image;
}

int mask_figure(db::DbState& db, const fs::path& dir) {
  ::setenv("OMP_THREAD_LIMIT", "1", 1);
  exec(db,
       "INSERT OR REPLACE INTO settings (key, value) VALUES ('redaction_config', "
       "'{\"redact_before_export\":true,\"mode\":\"blur\"}');"
       "INSERT INTO recordings (id, title, app_name) VALUES ('mask', 'mask', 'app')");
  std::printf("rendering %d screenshots...\n", kMaskPictures);
  std::vector<fs::path> shots;
  for (int i = 0; i < kMaskPictures; ++i) {
    const fs::path path = sarvik::testing::screenshots_folder() / ("mask_" + std::to_string(i) + "_0.png");
    const platform::Image image = text_screenshot(i);
    std::ofstream(path, std::ios::binary) << *png::encode_rgba(image.width, image.height, image.rgba.data());
    shots.push_back(path);
    add_step(db, "mask", i, path.string());
  }

  ExportServices services;
  services.platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
  services.ocr_limit = std::chrono::minutes(2);
  // Every OCR thread loads its languages on its first picture; a run on
  // every core first keeps that out of every timing.
  const unsigned cores = usable_cores();
  services.max_threads = cores;
  // A format that carries the pictures, so that they are masked.
  const auto timed_export = [&](const char* format, unsigned threads) {
    services.max_threads = threads;
    const auto start = Clock::now();
    auto done = export_recording(db, "mask", format, (dir / (std::string("mask.") + format)).string(), std::nullopt, {},
                                 std::nullopt, services);
    if (!done) std::printf("export: %s\n", done.error().c_str());
    return seconds_since(start);
  };
  const auto masked_export = [&](unsigned threads) { return timed_export("html", threads); };
  (void)masked_export(cores);
  // Text formats carry no picture: only their texts are masked.
  for (const char* format : {"txt", "markdown"}) {
    char label[64];
    std::snprintf(label, sizeof label, "%s export of the same, masking on", format);
    std::printf("%-52s %8.3f s\n", label, timed_export(format, cores));
  }

  std::printf("load at the start %s\n", load_now().c_str());
  // The findings and the masked copies kept of earlier exports.
  const auto forget_findings = [&] {
    exec(db, "DELETE FROM picture_findings");
    std::error_code ec;
    std::filesystem::remove_all(db.screenshots().masked_copies_folder(), ec);
  };
  std::vector<unsigned> thread_counts{2};
  if (cores != 2) thread_counts.push_back(cores);
  for (const unsigned threads : thread_counts) {
    const unsigned used = std::min<unsigned>(threads, (kMaskPictures + 3) / 4);
    // The same 40 recognitions on `used` plain threads: what the cores give
    // right now, which on a shared machine is less than `used` times one.
    const auto parallel_start = Clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> plain;
    for (unsigned t = 0; t < used; ++t)
      plain.emplace_back([&] {
        for (std::size_t i = next++; i < shots.size(); i = next++)
          (void)recorder::ocr_image_lines_with_timeout(services.platform, shots[i], services.ocr_limit);
      });
    for (auto& t : plain) t.join();
    const double parallel = seconds_since(parallel_start);
    forget_findings();
    const double took = masked_export(threads);
    char label[64];
    std::snprintf(label, sizeof label, "masking 40 screenshots, %u threads", used);
    std::printf("%-52s %8.2f s   ratio %.2f against %.2f s (target <= 1.3)\n", label, took, took / parallel, parallel);
  }

  // A second export of the same recording finds every picture's findings
  // kept from the first and recognises nothing.
  exec(db, "INSERT INTO recordings (id, title, app_name) VALUES ('again', 'again', 'app')");
  for (int i = 0; i < 12; ++i) add_step(db, "again", i, shots[std::size_t(i)].string());
  const auto switch_masking = [&](bool on) {
    exec(db, std::string("INSERT OR REPLACE INTO settings (key, value) VALUES ('redaction_config', "
                         "'{\"redact_before_export\":") +
                 (on ? "true" : "false") + ",\"mode\":\"blur\"}')");
  };
  const auto export_again = [&](const char* format) {
    const auto start = Clock::now();
    // The long image is written as PNG.
    const std::string extension = std::string(format) == "long" ? "png" : format;
    auto done = export_recording(db, "again", format, (dir / ("again." + extension)).string(), std::nullopt, {},
                                 std::nullopt, services);
    if (!done) std::printf("export %s: %s\n", format, done.error().c_str());
    return seconds_since(start);
  };
  services.max_threads = 0;
  switch_masking(true);
  forget_findings();
  std::printf("%-52s %8.2f s\n", "12 steps, first masked export (html)", export_again("html"));
  // A few milliseconds each: the median of a few runs, taken in turns.
  for (const char* format : {"html", "docx", "pdf", "long"}) {
    const int runs = std::string(format) == "pdf" ? 3 : 7;
    std::vector<double> unmasked_runs, again_runs;
    for (int run = 0; run < runs; ++run) {
      switch_masking(false);
      unmasked_runs.push_back(export_again(format));
      switch_masking(true);
      again_runs.push_back(export_again(format));
    }
    const auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const double unmasked = median(unmasked_runs), again = median(again_runs);
    char label[64];
    std::snprintf(label, sizeof label, "12 steps %s, second masked export", format);
    std::printf("%-52s %8.3f s   ratio %.2f against %.3f s unmasked (target <= 1.2)\n", label, again, again / unmasked,
                unmasked);
  }
  std::printf("(%u cores seen), load at the end %s\n", usable_cores(), load_now().c_str());
  return 0;
}

int run(bool with_mask) {
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir / "data").string());
  (void)data_screenshots();
  auto conn = db::open_shared_connection(dir / "sarvik.db");
  if (!conn) {
    std::printf("database: %s\n", conn.error().c_str());
    return 1;
  }
  db::DbState db(std::move(conn).value(), sarvik::testing::temp_screenshot_store());
  if (int rc = html_figure(db, dir.path()); rc != 0) return rc;
  return with_mask ? mask_figure(db, dir.path()) : 0;
}

}  // namespace
}  // namespace sarvik::exporting

int main(int argc, char** argv) {
  const bool with_mask = !(argc > 1 && std::strcmp(argv[1], "--no-mask") == 0);
  return sarvik::exporting::run(with_mask);
}
