#include "recorder/builders/drag_scroll_step.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>

#include "core/logs.h"
#include "core/numeric.h"
#include "core/uuid.h"
#include "recorder/apps/process_identity.h"
#include "recorder/pictures/annotate.h"
#include "recorder/text/anchor.h"

namespace sarvik::recorder {

namespace {

constexpr std::int64_t kDragMinCropWidth = 560;
constexpr std::int64_t kDragMinCropHeight = 520;
// Short drags still get this much room on each side.
constexpr std::int64_t kDragMinMargin = 40;

void bg_log(const std::string& line) { log("BG", line); }

// The shortest decimal text that reads back as `v`, never in exponent form
// and without a trailing ".0" (812, 812.5).
std::string plain_number(double v) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buf, end);
}

}  // namespace

DragCrop drag_crop_box(std::int32_t width, std::int32_t height, std::int32_t sx, std::int32_t sy, std::int32_t ex,
                       std::int32_t ey, std::int32_t removed_rows) {
  const std::int64_t w = width < 2 ? 1 : width;
  const std::int64_t h = height < 2 ? 1 : height;
  const std::int64_t dx = std::llabs(std::int64_t(ex) - sx), dy = std::llabs(std::int64_t(ey) - sy);
  const std::int64_t crop_w = std::min(w, std::max(kDragMinCropWidth, dx + 2 * std::max(dx, kDragMinMargin)));
  const std::int64_t crop_h = std::min(h, std::max(kDragMinCropHeight, dy + 2 * std::max(dy, kDragMinMargin)));
  std::int64_t left = std::min<std::int64_t>(sx, ex) + dx / 2 - crop_w / 2;
  left = std::min(std::max<std::int64_t>(left, 0), w - crop_w);
  // The pictures lost the watermark rows at the top; the points did not.
  std::int64_t top = std::min<std::int64_t>(sy, ey) + dy / 2 - crop_h / 2 - removed_rows;
  top = std::min(std::max<std::int64_t>(top, 0), h - crop_h);
  return DragCrop{std::int32_t(left + crop_w / 2), std::int32_t(top + crop_h / 2), std::int32_t(crop_w),
                  std::int32_t(crop_h)};
}

std::optional<RecordedStep> record_drag_step(const platform::Platform& platform, const RecorderShared& shared,
                                             double press_x, double press_y, double release_x, double release_y,
                                             platform::MonoTime release_time, const FrameRing& ring,
                                             const std::optional<std::string>& window_title,
                                             const ScreenshotWriter& write) {
  // The release frame: whatever the drag moved is shown where it ended up.
  StepPictures& pictures = thread_step_pictures();
  ScreenFrame& clean = pictures.clean;
  const platform::Point released{round_half_away_i32(release_x), round_half_away_i32(release_y)};
  if (!load_step_frame(platform, ring, release_time, {"BG", "drag: ring empty, direct capture"}, clean, released))
    return std::nullopt;
  const platform::Point s = frame_point(clean, press_x, press_y);
  const platform::Point e = frame_point(clean, release_x, release_y);

  Image& marked = pictures.marked;
  marked = clean.image;
  draw_drag_arrow(marked, s.x, s.y, e.x, e.y);
  const std::uint32_t removed = crop_watermark(clean.image);
  (void)crop_watermark(marked);
  const DragCrop crop =
      drag_crop_box(std::int32_t(marked.width), std::int32_t(marked.height), s.x, s.y, e.x, e.y, std::int32_t(removed));

  auto before = store_screenshot(*shared.screenshots, clean.image, "drag_before", write);
  if (!before) {
    bg_log("drag before screenshot write failed: " + before.error());
    return std::nullopt;
  }
  auto after = store_screenshot(*shared.screenshots, marked, "drag", write);
  if (!after) {
    bg_log("drag screenshot write failed: " + after.error());
    return std::nullopt;
  }
  const std::uint64_t timestamp = platform.clock->unix_ms();

  std::string anchor_text;
  if (auto anchor = anchor_at_point(platform, truncate_i32(press_x), truncate_i32(press_y)))
    if (auto text = serialize_ui_anchor(*anchor)) anchor_text = std::move(*text);

  RecordedStep step;
  step.id = new_uuid_v4();
  step.order_index = 0;
  step.step_number = 0;
  step.action_type = "drag";
  step.title = "拖拽选中";
  step.screenshot_path = after->string();
  step.before_screenshot_path = before->string();
  step.window_title = window_title.value_or("");
  step.uia_anchor = std::move(anchor_text);
  step.x = crop.x;
  step.y = crop.y;
  step.crop_w = crop.width;
  step.crop_h = crop.height;
  step.start_x = round_half_away_i32(press_x);
  step.start_y = round_half_away_i32(press_y);
  step.end_x = round_half_away_i32(release_x);
  step.end_y = round_half_away_i32(release_y);
  step.timestamp = timestamp;
  return step;
}

std::string scroll_log_line(std::int32_t delta, double x, double y) {
  return "scroll step: delta=" + std::to_string(delta) + " at (" + plain_number(x) + "," + plain_number(y) + ")";
}

void record_scroll_step(const platform::Platform& platform, const RecorderShared& shared, std::int32_t delta, double x,
                        double y, CapturedSteps& steps, const FrameRing& ring, const ScreenshotWriter& write) {
  ScreenFrame& frame = thread_step_pictures().clean;
  if (!load_step_frame(platform, ring, platform.clock->now(), {}, frame)) return;
  // The step keeps screen coordinates, so the removed rows don't matter.
  (void)crop_watermark(frame.image);
  auto path = store_screenshot(*shared.screenshots, frame.image, "scroll", write);
  if (!path) return;

  std::size_t count = 0;
  {
    auto guard = steps.lock();
    if (!guard) return;
    count = (*guard)->size();
  }
  RecordedStep step;
  step.id = new_uuid_v4();
  step.order_index = std::int32_t(count);
  step.step_number = std::int32_t(count) + 1;
  step.action_type = "scroll";
  step.title = delta > 0 ? "向上滚动" : "向下滚动";
  step.screenshot_path = path->string();
  step.x = round_half_away_i32(x);
  step.y = round_half_away_i32(y);
  step.scroll_delta = delta;
  step.timestamp = platform.clock->unix_ms();
  bg_log(scroll_log_line(delta, x, y));

  auto guard = steps.lock();
  if (!guard) return;
  // Only the event thread appends while recording, so the count read above
  // still holds.
  if ((*guard)->size() >= kMaxStepsPerRun) return;
  (*guard)->push_back(std::move(step));
}

}  // namespace sarvik::recorder
