#pragma once
// A text-rich full-HD window as a desktop shows it, for the benchmarks that
// recognise screenshots: a dark title bar, a menu, a dark side panel of light
// text, a table of 13 px rows with grey secondary text, a side pane of small
// grey paragraphs and a status bar, in English and Chinese. Stored as JPEG
// at the recorder's quality, about as large as a real screenshot.

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/image_codec.h"
#include "platform/types.h"
#include "recorder/ocr_render.h"

namespace sarvik::bench {

struct Rgb {
  double r, g, b;
};

namespace detail {

inline const std::vector<std::string>& page_words() {
  static const std::vector<std::string> words = {
      "project", "report", "update", "meeting", "review",   "design",  "budget",  "status",   "release",
      "notes",   "draft",  "client", "invoice", "summary",  "support", "feature", "team",     "office",
      "travel",  "sales",  "region", "weekly",  "planning", "backlog", "sprint",  "contract", "quarter"};
  return words;
}

inline const std::vector<std::string>& page_chinese() {
  static const std::vector<std::string> lines = {"项目进度", "会议纪要", "季度报告", "客户反馈", "设计评审",
                                                 "发布计划", "预算审批", "团队周报", "需求文档", "测试用例"};
  return lines;
}

class PagePainter {
 public:
  PagePainter(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height))),
        cr_(cairo_create(surface_)),
        font_(recorder::testing::cjk_font_face()),
        bold_(recorder::testing::cjk_font_face(recorder::testing::kCjkBoldFontFile)),
        random_(seed),
        width_(width),
        height_(height) {}
  ~PagePainter() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  PagePainter(const PagePainter&) = delete;
  PagePainter& operator=(const PagePainter&) = delete;

  void fill(double x, double y, double w, double h, Rgb c) {
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }
  // `text` with its baseline at y.
  void text(const std::string& text, double x, double y, double size, Rgb c, bool bold = false) {
    cairo_set_font_face(cr_, bold ? bold_.get() : font_.get());
    cairo_set_font_size(cr_, size);
    cairo_set_source_rgb(cr_, c.r, c.g, c.b);
    cairo_move_to(cr_, x, y);
    cairo_show_text(cr_, text.c_str());
  }
  std::string words(int n) {
    const auto& all = page_words();
    std::string out;
    for (int i = 0; i < n; ++i) {
      std::string w = all[random_() % all.size()];
      if (i == 0) w[0] = char(w[0] - 'a' + 'A');
      out += (i ? " " : "") + w;
    }
    return out;
  }
  std::string chinese() { return page_chinese()[random_() % page_chinese().size()]; }
  int number(int below) { return int(random_() % unsigned(below)); }

  platform::Image image() {
    cairo_surface_flush(surface_);
    platform::Image out(width_, height_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    for (std::uint32_t y = 0; y < height_; ++y)
      for (std::uint32_t x = 0; x < width_; ++x) {
        std::uint32_t word;
        std::memcpy(&word, data + std::size_t(y) * stride + std::size_t(x) * 4, 4);
        std::uint8_t* p = out.pixel(x, y);
        p[0] = std::uint8_t(word >> 16);
        p[1] = std::uint8_t(word >> 8);
        p[2] = std::uint8_t(word);
        p[3] = 255;
      }
    return out;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::unique_ptr<cairo_font_face_t, decltype(&cairo_font_face_destroy)> font_, bold_;
  std::minstd_rand random_;
  std::uint32_t width_, height_;
};

}  // namespace detail

// The table's rows and the side panel's lines `row` pixels apart: 30 leaves
// room between them, 22 is as close as a real full-HD screen sets them.
inline constexpr int kRoomyRows = 30;
inline constexpr int kScreenRows = 22;

// The page of `seed`; `finding`, when not empty, stands once in the side
// pane in 12 px grey ("Contact: …") and once in a table row in 13 px.
inline platform::Image desktop_page(std::uint32_t seed, const std::string& finding = {}, int row = kRoomyRows) {
  constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
  detail::PagePainter p(kWidth, kHeight, seed);
  const Rgb white{1, 1, 1}, ink{0.1, 0.1, 0.1}, grey{0.45, 0.45, 0.45}, light{0.85, 0.88, 0.9};
  p.fill(0, 0, kWidth, kHeight, white);
  p.fill(0, 0, kWidth, 32, {0.17, 0.17, 0.17});
  p.text(p.words(3) + " — " + p.chinese(), 760, 21, 14, light);
  p.fill(0, 32, kWidth, 28, {0.94, 0.94, 0.94});
  const char* menu[] = {"File", "Edit", "View", "Insert", "Format", "Tools", "Window", "Help", "帮助"};
  for (int i = 0; i < 9; ++i) p.text(menu[i], 14 + i * 64, 51, 13, ink);
  p.fill(0, 60, 260, kHeight - 86, {0.15, 0.2, 0.22});
  const int panel_pitch = row + 4, panel_lines = 960 / panel_pitch;
  for (int i = 0; i < panel_lines; ++i)
    p.text(i % 5 == 4 ? p.chinese() : p.words(2) + " " + std::to_string(p.number(40)), 20, 90 + i * panel_pitch, 14,
           light);
  const int rows = 990 / row;
  for (int r = 0; r < rows; ++r) {
    const double y = 64 + r * row;
    const double baseline = y + row - 10;
    if (r % 2) p.fill(260, y, 1180, row, {0.97, 0.97, 0.97});
    const bool finding_row = !finding.empty() && r == int(5 + seed % 20);
    p.text(p.words(2), 276, baseline, 13, ink, true);
    p.text(finding_row ? "Phone " + finding : p.words(6), 470, baseline, 13, ink);
    p.text(p.words(5), 880, baseline, 13, grey);
    p.text(std::to_string(1 + p.number(28)) + " Mar", 1360, baseline, 13, grey);
  }
  p.fill(1440, 60, 480, kHeight - 86, {0.96, 0.96, 0.96});
  p.text(p.words(4), 1460, 96, 16, ink, true);
  for (int i = 0; i < 24; ++i) p.text(i % 6 == 5 ? p.chinese() : p.words(7), 1460, 130 + i * 22, 12, grey);
  p.text(finding.empty() ? "Contact: the support desk" : "Contact: " + finding, 1460, 690, 12, grey);
  p.fill(0, kHeight - 26, kWidth, 26, {0.0, 0.47, 0.84});
  p.text(p.words(5) + "   " + std::to_string(p.number(900)) + " items", 12, kHeight - 8, 12, white);
  return p.image();
}

// desktop_page as the JPEG the recorder stores.
inline std::string desktop_page_jpeg(std::uint32_t seed, const std::string& finding = {}, int row = kRoomyRows) {
  const platform::Image page = desktop_page(seed, finding, row);
  return codec::encode_jpeg(page.width, page.height, page.rgba.data(), 75).value();
}

}  // namespace sarvik::bench
