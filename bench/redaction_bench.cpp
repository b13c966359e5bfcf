// The redaction engine against references measured in the same run:
//
//   detect     detect_sensitive_text over 1,000 step texts, against plain RE2
//              loops of the same patterns (target: at most 2x);
//   blur       blur_region over a whole 3840x2160 picture, against the plain
//              seven-tap blur (target: at least 2x faster);
//   in place   redact_step_screenshot_file of a full-HD screenshot whose first
//              recognition finds a phone number, against one warm
//              ocr_image_lines of the same file (target: at most 1.3x), and
//              its tenth call in a row against its second (at most 1.1x).
//
//   make bench && build-bench/bench/redaction_bench

#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/regex.h"
#include "platform/linux/tesseract_ocr.h"
#include "recorder/pictures/screenshot.h"
#include "recorder/text/text_recognition.h"
#include "redaction/blur_reference.h"
#include "redaction/screenshot_mask.h"
#include "support/temp_dir.h"
#include "text_page.h"

namespace {

using namespace sarvik;
using Clock = std::chrono::steady_clock;

// The fastest of `runs` runs, in milliseconds; `before` runs untimed ahead of each.
double best_ms(int runs, const std::function<void()>& body, const std::function<void()>& before = {}) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    if (before) before();
    const auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

void report(const char* what, double measured, const char* reference, double ref, const char* target) {
  std::printf("%-44s %10.3f ms   %-30s %10.3f ms   ratio %.2f (%s)\n", what, measured, reference, ref, measured / ref,
              target);
}

std::vector<std::string> step_texts() {
  const char* templates[] = {
      "点击“保存”按钮",
      "在“用户名”输入框中输入 zhang.san",
      "Click the Submit button in Chrome",
      "输入手机号 13812345678",
      "Type alice@example.com in the E-mail field",
      "打开 设置 > 网络 > 192.168.1.10",
      "按 Ctrl+S 保存文件",
      "在地址栏输入 https://example.com/login?id=42",
      "密码：hunter2，然后点击登录",
      "Scroll down to section 3.2 of the quarterly report",
  };
  std::vector<std::string> texts;
  for (int i = 0; i < 1000; ++i) texts.push_back(std::string(templates[i % 10]) + "（步骤 " + std::to_string(i) + "）");
  return texts;
}

void bench_detect() {
  const auto texts = step_texts();
  const auto config = settings::RedactionConfig::defaults();
  std::vector<std::unique_ptr<RE2>> plain;
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  for (const auto pattern : redaction::built_in_pattern_texts())
    plain.push_back(std::make_unique<RE2>(regex::with_unicode_classes(pattern), options));

  std::size_t found = 0, matched = 0;
  const double detector = best_ms(20, [&] {
    for (const auto& text : texts) found += redaction::detect_sensitive_text(text, config).size();
  });
  const double loops = best_ms(20, [&] {
    for (const auto& text : texts) {
      const re2::StringPiece whole(text);
      for (const auto& re : plain) {
        std::size_t pos = 0;
        re2::StringPiece m;
        while (pos <= text.size() && re->Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
          ++matched;
          pos = std::size_t(m.data() + m.size() - text.data()) + (m.empty() ? 1 : 0);
        }
      }
    }
  });
  benchmark::DoNotOptimize(found);
  benchmark::DoNotOptimize(matched);
  report("detect_sensitive_text, 1000 step texts", detector, "plain RE2 loops", loops, "target <= 2");
}

void bench_blur() {
  platform::Image picture(3840, 2160);
  std::uint32_t state = 1;
  for (auto& byte : picture.rgba) byte = std::uint8_t((state = state * 1103515245u + 12345u) >> 16);
  const redaction::MaskBox whole{0, 0, 3840, 2160};
  platform::Image a = picture, b = picture;
  const double fast = best_ms(
      5, [&] { redaction::blur_region(a, whole); }, [&] { a = picture; });
  const double plain = best_ms(
      3, [&] { redaction::testing::reference_blur(b, whole); }, [&] { b = picture; });
  if (a != b) std::printf("blur_region differs from the plain blur!\n");
  report("blur_region, whole 3840x2160", fast, "plain seven-tap blur", plain, "target <= 0.5");
}

void bench_in_place() {
  sarvik::testing::TempDir dir;
  sarvik::testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  platform::Platform platform = platform::null_platform();
  platform.ocr = std::make_shared<platform::tesseract::TesseractOcr>();

  const platform::Image page = bench::text_page();
  (void)paths::ensure_private_dir(recorder::screenshots_dir());
  const auto path = recorder::screenshots_dir() / "main_1_0.jpg";
  const std::string original = *recorder::encode_jpeg(page);
  const auto restore = [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << original; };
  restore();

  const auto ocr = [&] {
    auto r = recorder::ocr_image_lines(platform, path, std::nullopt, recorder::ResizeFilter::nearest, 2,
                                       recorder::kVariantNone);
    if (!r) std::printf("ocr failed: %s\n", r.error().c_str());
  };
  ocr();  // this thread loads its languages
  const double warm_ocr = best_ms(3, ocr);

  const redaction::Detector detector(settings::RedactionConfig::defaults());
  std::vector<double> calls;
  for (int i = 0; i < 10; ++i) {
    calls.push_back(best_ms(
        1,
        [&] {
          auto masked = redaction::redact_step_screenshot_file(platform, path, detector, false);
          if (!masked || *masked == 0) std::printf("masking found nothing: %s\n", masked ? "" : masked.error().c_str());
        },
        restore));
  }
  report("redact_step_screenshot_file, 2nd call", calls[1], "one warm ocr_image_lines", warm_ocr, "target <= 1.3");
  report("redact_step_screenshot_file, 10th call", calls[9], "its 2nd call", calls[1], "target <= 1.1");
}

}  // namespace

int main() {
  bench_detect();
  bench_blur();
  bench_in_place();
  return 0;
}
