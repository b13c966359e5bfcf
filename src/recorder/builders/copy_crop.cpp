#include "recorder/builders/copy_crop.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "core/numeric.h"
#include "core/utf8.h"
#include "recorder/text/text_recognition.h"

namespace sarvik::recorder {

namespace {

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::int32_t clamp_between(std::int64_t v, std::int64_t low, std::int64_t high) {
  return std::int32_t(std::max(low, std::min(v, high)));
}

std::size_t non_space_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size();)
    if (!utf8::is_white_space(utf8::next_char(text, pos))) ++n;
  return n;
}

template <class... Parts>
std::string line(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

void write_box(const WorkerContext& context, const std::string& step_id, const CenteredCrop& box) {
  update_step(*context.steps, step_id, [&](RecordedStep& step) {
    step.x = box.center_x;
    step.y = box.center_y;
    step.crop_w = box.width;
    step.crop_h = box.height;
  });
}

// A reported or accessible selection, from screen pixels into the stored
// picture; absent when less than 5 × 5 of it lies inside.
bool apply_selection_rect(const WorkerContext& context, const CropJob& job, const PixelRect& r) {
  const std::int64_t w = job.width, h = job.height;
  const std::int32_t left = clamp_between(std::int64_t(r.x) - job.origin_x, 0, w);
  const std::int32_t top = clamp_between(std::int64_t(r.y) - job.origin_y - job.trim, 0, h);
  const std::int32_t width = clamp_between(r.width, 0, w - left);
  const std::int32_t height = clamp_between(r.height, 0, h - top);
  if (width < 5 || height < 5) return false;
  const CenteredCrop box = centered_crop_rect(left + width / 2, top + height / 2, truncate_i32(double(width) + 80),
                                              truncate_i32(double(height) + 80), job.width, job.height, 280, 120);
  write_box(context, job.step_id, box);
  ocr_log(line("crop: COPY-L1 sel_rect HIT (text-verified) center (", box.center_x, ",", box.center_y, ") sel ", width,
               "x", height, " box ", box.width, "x", box.height));
  return true;
}

bool highlight_level(const WorkerContext& context, const CropJob& job) {
  auto bytes = read_file(job.key_picture);
  if (!bytes) {
    ocr_log("crop: COPY-L1 fs::read failed, trying L2 OCR");
    return false;
  }
  auto picture = decode_picture(*bytes);
  if (!picture) {
    ocr_log("crop: COPY-L1 image load failed, trying L2 OCR");
    return false;
  }
  std::optional<PixelRect> hit;
  if (context.services.sel_highlight) hit = context.services.sel_highlight(*picture);
  if (!hit) {
    ocr_log("crop: COPY-L1 sel_highlight None, trying L2 OCR");
    return false;
  }
  ocr_log(line("crop: COPY-L1 sel_highlight HIT at (", hit->x, ",", hit->y, ") ", hit->width, "x", hit->height));
  const CenteredCrop box = centered_crop_rect(
      hit->x + hit->width / 2, hit->y + hit->height / 2, std::max(truncate_i32(hit->width * 1.5), 400),
      std::max(truncate_i32(hit->height * 2.5), 160), job.width, job.height, 400, 160);
  write_box(context, job.step_id, box);
  return true;
}

bool ocr_level(const WorkerContext& context, const CropJob& job, const std::string& text) {
  std::optional<PixelRect> hit;
  if (context.services.locate) hit = context.services.locate(job.key_picture, text);
  if (!hit) return false;
  ocr_log(line("crop: COPY-L2 OCR HIT at (", hit->x, ",", hit->y, ") ", hit->width, "x", hit->height, " for ",
               private_text_summary(text)));
  const std::int32_t by_chars = truncate_i32(9.0 * double(non_space_chars(text)) + 80);
  const std::int32_t want_w = std::max({truncate_i32(hit->width * 1.3), by_chars, 800});
  const std::int32_t want_h = std::max(truncate_i32(hit->height * 2.2), 160);
  const CenteredCrop box = centered_crop_rect(hit->x + hit->width / 2, hit->y + hit->height / 2, want_w, want_h,
                                              job.width, job.height, 1, 1);
  write_box(context, job.step_id, box);
  return true;
}

void centre_level(const WorkerContext& context, const CropJob& job) {
  ocr_log("crop: COPY-L2 OCR None, trying L3 screen_center_90pct");
  const CenteredCrop box = centered_crop_rect(job.width / 2, job.height / 2, truncate_i32(job.width * 0.9),
                                              truncate_i32(job.height * 0.8), job.width, job.height, 1, 1);
  write_box(context, job.step_id, box);
  ocr_log(line("crop: COPY-L3 screen_center_90pct (", box.center_x, ",", box.center_y, ") box ", box.width, "x",
               box.height));
}

}  // namespace

void crop_copy_worker(const WorkerContext& context, CropJob job) {
  // The copying application puts the text on the clipboard after the key.
  context.platform.clock->sleep_for(std::chrono::milliseconds(200));
  if (context.shared.generation->current() != job.generation) return;

  std::string text;
  if (context.services.read_clipboard_text) text = context.services.read_clipboard_text().value_or("");
  // Copied from a password field or a password manager's entry: the step
  // keeps the mask, and the recording the knowledge of the password for a
  // later paste. Its place is not searched for by its text, which the
  // searches would write to their log.
  const bool secret = !text.empty() && key_text_secrecy(context, text, true, job.pressed_at) != Secrecy::none;
  if (secret) text.clear();
  if (secret || !text.empty())
    update_step(*context.steps, job.step_id, [&](RecordedStep& step) {
      if (step.description.empty()) step.description = secret ? kPasswordMask : text;
    });
  if (secret) {
    if (!highlight_level(context, job)) centre_level(context, job);
    return;
  }

  // A report from a web page comes first; a report that lies outside the
  // picture is not followed by the accessible selection, which would only
  // find the same selection again.
  std::optional<PixelRect> reported;
  if (context.services.find_recent_selection)
    reported = context.services.find_recent_selection(text, kSelectionReportMaxAgeMs);
  if (reported) {
    if (apply_selection_rect(context, job, *reported)) return;
  } else if (context.services.wait_selection_rect) {
    if (auto selected = context.services.wait_selection_rect(10, 100, text))
      if (apply_selection_rect(context, job, *selected)) return;
  }
  if (highlight_level(context, job)) return;
  if (ocr_level(context, job, text)) return;
  centre_level(context, job);
}

}  // namespace sarvik::recorder
