// One OCR pass of a full-HD screenshot as the recorder runs it: on one of
// the OCR threads (the first pass of each loads Tesseract's languages), the
// picture enlarged twice, recognised through Tesseract. The picture is a drawn desktop-like
// page of English and Chinese text lines.
//
//   taskset -c 0,1 build-bench/bench/ocr_bench   # a 2-core machine
//   taskset -c 0-7 build-bench/bench/ocr_bench   # an 8-core machine
//
// BM_TimedPass is one `ocr_image_lines_with_timeout` call (its limit is 15 s);
// BM_WarmPass recognises on threads that already loaded the languages. The
// thread counts run that many passes at once, as a screenshot scan does.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/tesseract_ocr.h"
#include "recorder/ocr_render.h"
#include "recorder/text/text_recognition.h"
#include "support/temp_dir.h"

namespace {

using namespace sarvik;

struct Screenshot {
  testing::TempDir dir;
  std::filesystem::path path = dir / "screen.png";
  platform::Platform platform = platform::null_platform();

  Screenshot() {
    platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();
    std::vector<recorder::testing::TextLineSpec> lines;
    const char* english[] = {"File  Edit  View  Insert  Format  Tools  Help", "Quarterly report: revenue by region",
                             "Click Save to keep your changes", "Search settings",
                             "Account name: sarvik.user@example.com"};
    const char* chinese[] = {"文件 编辑 视图 插入 格式 工具 帮助", "第三季度各地区销售额报告", "点击保存以保留您的更改",
                             "搜索设置", "欢迎使用岚栈步骤记录器"};
    // Two columns of 15 rows, like a window with a side panel.
    for (int row = 0; row < 15; ++row) {
      lines.push_back({english[row % 5], 40, 60 + row * 64, 18});
      lines.push_back({chinese[row % 5], 1000, 60 + row * 64, 20});
    }
    const auto picture = recorder::testing::render_text_lines(1920, 1080, lines);
    recorder::testing::write_png_file(path, picture.image);
  }
};

Screenshot& screenshot() {
  static Screenshot shot;
  return shot;
}

void BM_TimedPass(benchmark::State& state) {
  auto& shot = screenshot();
  std::size_t lines = 0;
  for (auto _ : state) {
    auto result = recorder::ocr_image_lines_with_timeout(shot.platform, shot.path);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
    lines = result->size();
  }
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_TimedPass)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3)
    ->Threads(1)
    ->Threads(2)
    ->Threads(8);

void BM_WarmPass(benchmark::State& state) {
  auto& shot = screenshot();
  // The first pass of each thread loads the languages; keep it out.
  (void)recorder::ocr_image_lines(shot.platform, shot.path, std::nullopt, recorder::ResizeFilter::nearest, 2, 0);
  for (auto _ : state) {
    auto result =
        recorder::ocr_image_lines(shot.platform, shot.path, std::nullopt, recorder::ResizeFilter::nearest, 2, 0);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      return;
    }
  }
}
BENCHMARK(BM_WarmPass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Threads(1)->Threads(2)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
