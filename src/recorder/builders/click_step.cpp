#include "recorder/builders/click_step.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <system_error>
#include <vector>

#include "core/base64.h"
#include "core/image_codec.h"
#include "core/logs.h"
#include "core/numeric.h"
#include "core/resample.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "recorder/apps/process_identity.h"
#include "recorder/apps/target_windows.h"
#include "recorder/pictures/annotate.h"
#include "recorder/text/anchor.h"
#include "recorder/text/text_recognition.h"

namespace sarvik::recorder {

namespace {

namespace fs = std::filesystem;

using step_text::kClickWord;

// Near-point text recognition reads at most twice these half sizes.
constexpr std::int64_t kOcrHalfWidth = 320;
constexpr std::int64_t kOcrHalfHeight = 160;
constexpr std::int64_t kOcrMinSide = 8;

constexpr std::int64_t kTemplateReach = 28;
constexpr std::uint32_t kTemplateSide = 40;
constexpr double kTemplateMinVariance = 80.0;
constexpr int kTemplateQuality = 75;

std::int64_t clamp_to(std::int64_t v, std::int64_t hi) { return std::clamp<std::int64_t>(v, 0, hi); }

Image cut(const Image& image, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height) {
  Image out(width, height);
  for (std::uint32_t y = 0; y < height; ++y)
    std::copy_n(image.pixel(left, top + y), std::size_t(width) * 4, out.pixel(0, y));
  return out;
}

// The trimmed text of the first recognised line whose box holds the point.
std::string text_at_point(const std::vector<OcrLine>& lines, std::int32_t x, std::int32_t y) {
  for (const OcrLine& line : lines) {
    const std::int32_t x0 = truncate_i32(line.x), x1 = truncate_i32(line.x + line.width);
    const std::int32_t y0 = truncate_i32(line.y), y1 = truncate_i32(line.y + line.height);
    if (x < x0 || x > x1 || y < y0 || y > y1) continue;
    const std::string_view text = utf8::trim(line.text);
    if (!text.empty()) return std::string(text);
  }
  return {};
}

// Text recognised around (px, py) of the clean picture, or empty.
std::string ocr_near_point(const platform::Platform& platform, const Image& clean, std::int32_t px, std::int32_t py) {
  const PixelRect region = near_point_ocr_region(std::int32_t(clean.width), std::int32_t(clean.height), px, py);
  if (region.width < kOcrMinSide || region.height < kOcrMinSide) return {};
  const std::string file_name = "sarvik_anchor_ocr_" + std::to_string(::getpid()) + "_" +
                                std::to_string(std::int64_t(px) + std::int64_t(py)) + ".png";
  auto lines = ocr_region_via_temp_png(platform, clean, region, file_name);
  if (!lines) return {};
  return text_at_point(*lines, px - region.x, py - region.y);
}

// A shrink by the triangle kernel, which averages every source pixel it covers.
Image resize_triangle(const Image& in, std::uint32_t out_w, std::uint32_t out_h) {
  Image out(out_w, out_h);
  codec::RowResampler rows(in.rgba.data(), in.width, in.height, out_w, out_h, codec::triangle_kernel());
  for (std::uint32_t y = 0; y < out_h && rows.next_row(out.pixel(0, y)); ++y) {
  }
  return out;
}

// Population variance of the sRGB luma of every pixel.
double luma_variance(const Image& image) {
  const std::size_t n = std::size_t(image.width) * image.height;
  if (n == 0) return 0;
  std::vector<double> luma(n);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = image.rgba.data() + i * 4;
    const std::uint32_t l = (2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u;
    luma[i] = double(l);
    sum += luma[i];
  }
  const double mean = sum / double(n);
  double acc = 0;
  for (double l : luma) acc += (l - mean) * (l - mean);
  return acc / double(n);
}

void bg_log(const std::string& line) { log("BG", line); }

}  // namespace

std::string click_title(const std::optional<std::string>& window_title, bool is_double, std::string_view button) {
  std::string title(kClickWord);
  if (window_title && !window_title->empty()) title = "点击在「" + step_app_name(*window_title) + "」中";
  if (is_double) title = replace_first_click_word(title, "双击");
  if (equals_ignore_ascii_case(button, "right")) title = replace_first_click_word(title, "右键点击");
  return title;
}

std::string click_mouse_button(bool is_double, std::string_view button) {
  const bool right = equals_ignore_ascii_case(button, "right");
  if (is_double) return right ? "right-double" : "left-double";
  return right ? "right" : "left";
}

PixelRect near_point_ocr_region(std::int32_t width, std::int32_t height, std::int32_t px, std::int32_t py) {
  const std::int64_t w = std::max(width, 0), h = std::max(height, 0);
  const std::int64_t hw = std::min<std::int64_t>(w / 2, kOcrHalfWidth);
  const std::int64_t hh = std::min<std::int64_t>(h / 2, kOcrHalfHeight);
  const std::int64_t left = clamp_to(px - hw, w), top = clamp_to(py - hh, h);
  const std::int64_t right = std::max<std::int64_t>(std::min<std::int64_t>(px + hw, w), 0);
  const std::int64_t bottom = std::max<std::int64_t>(std::min<std::int64_t>(py + hh, h), 0);
  return PixelRect{std::int32_t(left), std::int32_t(top), std::int32_t(std::max<std::int64_t>(right - left, 0)),
                   std::int32_t(std::max<std::int64_t>(bottom - top, 0))};
}

std::string click_template(const Image& clean, std::int32_t px, std::int32_t py) {
  const std::int64_t w = clean.width, h = clean.height;
  if (w < 1 || h < 1) return {};
  const std::int64_t left = clamp_to(px - kTemplateReach, w), top = clamp_to(py - kTemplateReach, h);
  const std::int64_t right = clamp_to(px + kTemplateReach, w), bottom = clamp_to(py + kTemplateReach, h);
  if (right <= left || bottom <= top) return {};
  const Image region =
      cut(clean, std::uint32_t(left), std::uint32_t(top), std::uint32_t(right - left), std::uint32_t(bottom - top));
  const Image small = resize_triangle(region, kTemplateSide, kTemplateSide);
  if (luma_variance(small) < kTemplateMinVariance) return {};
  auto jpeg = codec::encode_jpeg(small.width, small.height, small.rgba.data(), kTemplateQuality);
  if (!jpeg) return {};
  return base64::encode(*jpeg);
}

StepPictures& thread_step_pictures() {
  thread_local StepPictures pictures;
  return pictures;
}

namespace {

// The frame nearest `t` among those that show `at`; the earlier on a tie.
const TimedFrame* nearest_frame_showing(const FrameRing& ring, platform::MonoTime t, platform::Point at) {
  const TimedFrame* best = nullptr;
  platform::MonoClock::duration best_gap{};
  for (const TimedFrame& f : ring) {
    if (!f.frame.shows(at)) continue;
    const auto gap = f.captured_at < t ? t - f.captured_at : f.captured_at - t;
    if (!best || gap < best_gap) best = &f, best_gap = gap;
  }
  return best;
}

}  // namespace

Result<void> load_step_frame(const platform::Platform& platform, const FrameRing& ring, platform::MonoTime t,
                             LogLine empty_ring, ScreenFrame& out, std::optional<platform::Point> at) {
  if (const TimedFrame* nearest = nearest_frame(ring, t)) {
    if (at && !nearest->frame.shows(*at)) {
      // The pointer crossed to another monitor just before the press: the
      // nearest picture shows the one it left. The nearest that shows the
      // point, else the screen now, if that shows it.
      if (const TimedFrame* showing = nearest_frame_showing(ring, t, *at)) {
        showing->frame.copy_to(out);
        return {};
      }
      if (auto now = capture_cursor_monitor_pixels(platform); now && now->shows(*at)) {
        now->copy_to(out);
        return {};
      }
    }
    nearest->frame.copy_to(out);  // reuses out's buffer
    return {};
  }
  if (!empty_ring.tag.empty()) log(empty_ring.tag, empty_ring.line);
  SARVIK_ASSIGN_OR_RETURN(out, capture_cursor_monitor(platform));
  return {};
}

platform::Point frame_point(const ScreenFrame& frame, double x, double y) {
  return platform::Point{saturate_i32(std::int64_t(round_half_away_i32(x)) - frame.origin_x),
                         saturate_i32(std::int64_t(round_half_away_i32(y)) - frame.origin_y)};
}

namespace {

ElementReading element_reading(const platform::ElementAtPoint& e) {
  return ElementReading{e.pid, e.element, e.is_password};
}

// A clicked element is a reading of the recording as any other: a field
// once read as a password field stays one after its "show password".
Secrecy click_text_secrecy(RecordingSecrets* secrets, const std::optional<platform::ElementAtPoint>& clicked,
                           std::string_view text) {
  TextFacts facts{.text = text};
  if (clicked) facts.readings.push_back(element_reading(*clicked));
  if (secrets) return secrets->judge(facts);
  return text_secrecy(SecretsMemory{}, facts);
}

}  // namespace

Result<fs::path> store_screenshot(db::ScreenshotStore& store, const Image& image, std::string_view prefix,
                                  const ScreenshotWriter& write) {
  fs::path path = store.reserve(prefix);
  auto written = write(image, path);
  if (!written) {
    // The name was reserved by an empty file; nothing of this picture is kept.
    std::error_code ec;
    fs::remove(path, ec);
    return std::move(written).take_error();
  }
  return path;
}

std::optional<RecordedStep> record_click_step(const platform::Platform& platform, const RecorderShared& shared,
                                              double x, double y, platform::MonoTime press_time, const FrameRing& ring,
                                              bool is_double, std::string_view button,
                                              const std::optional<std::string>& window_title,
                                              std::optional<platform::WindowId> window, const ScreenshotWriter& write,
                                              RecordingSecrets* secrets) {
  StepPictures& pictures = thread_step_pictures();
  ScreenFrame& clean = pictures.clean;
  const platform::Point pressed{round_half_away_i32(x), round_half_away_i32(y)};
  if (!load_step_frame(platform, ring, press_time, {"BG", "click: ring empty, direct capture"}, clean, pressed))
    return std::nullopt;
  const platform::Point p = frame_point(clean, x, y);
  const std::int32_t px = p.x;
  // Read before the pictures are written: a dialog its click closes goes
  // soon after the press. Once the press's window is gone, the window now
  // under the point (the one below the dialog) is not what was clicked.
  std::optional<UiAnchor> anchor;
  std::optional<platform::ElementAtPoint> clicked;
  if (!window || platform.windows->is_visible(*window))
    anchor = anchor_at_point(platform, truncate_i32(x), truncate_i32(y), &clicked);
  else
    bg_log("click: its window is gone, no anchor");
  if (secrets && clicked) secrets->note(element_reading(*clicked));

  Image& marked = pictures.marked;
  marked = clean.image;
  draw_click_ring(marked, p.x, p.y);
  const std::uint32_t removed = crop_watermark(clean.image);
  (void)crop_watermark(marked);

  auto before = store_screenshot(*shared.screenshots, clean.image, "click_before", write);
  if (!before) {
    bg_log("click before screenshot write failed: " + before.error());
    return std::nullopt;
  }
  const std::int32_t py = saturate_i32(std::int64_t(p.y) - removed);
  auto after = store_screenshot(*shared.screenshots, marked, "click", write);
  if (!after) {
    bg_log("click screenshot write failed: " + after.error());
    return std::nullopt;
  }
  const std::uint64_t timestamp = platform.clock->unix_ms();

  std::string anchor_text;
  if (anchor) {
    const bool has_pixels = clean.image.width >= 1 && clean.image.height >= 1;
    // A named control needs no recognition: the name already says what it is.
    if (anchor->name.empty() && has_pixels) anchor->ocr = ocr_near_point(platform, clean.image, px, py);
    // Near a click into a password field the text recognised is its
    // characters, shown or as dots.
    if (!anchor->ocr.empty() && click_text_secrecy(secrets, clicked, anchor->ocr) != Secrecy::none) {
      bg_log("click: the text near the click is a password field's, not kept");
      anchor->ocr.clear();
    }
    if (has_pixels) anchor->click_template = click_template(clean.image, px, py);
    anchor->cell_ref = spreadsheet_cell_ref(platform, shared.db_file).value_or("");
    if (auto text = serialize_ui_anchor(*anchor)) anchor_text = std::move(*text);
  }

  RecordedStep step;
  step.id = new_uuid_v4();
  step.order_index = 0;
  step.step_number = 0;
  step.action_type = "click";
  step.title = click_title(window_title, is_double, button);
  step.screenshot_path = after->string();
  step.before_screenshot_path = before->string();
  step.window_title = window_title.value_or("");
  step.uia_anchor = std::move(anchor_text);
  step.mouse_button = click_mouse_button(is_double, button);
  step.x = px;
  step.y = py;
  step.timestamp = timestamp;
  return step;
}

}  // namespace sarvik::recorder
