#include "recorder/builders/typing_step.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <utility>
#include <vector>

#include "core/logs.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "recorder/apps/target_windows.h"
#include "recorder/builders/click_step.h"
#include "recorder/text/ui_automation.h"

namespace sarvik::recorder {

namespace {

// The ring frame that shows the screen just before the last key, not the
// text already changed by it.
constexpr std::chrono::milliseconds kFrameLead(250);
constexpr std::int32_t kCropMargin = 24;
constexpr std::int32_t kMinCropWidth = 420;
constexpr std::int32_t kMinCropHeight = 280;

// The box of the field typed into as a frame's pixels, else a point at the
// press that focused it.
std::optional<PixelRect> typed_field_rect(const TypingDecision& decision, const ScreenFrame& frame) {
  const auto w = std::int32_t(frame.image.width), h = std::int32_t(frame.image.height);
  if (decision.field_box)
    if (auto rect = element_rect_in_frame(*decision.field_box, frame.origin_x, frame.origin_y, w, h)) return rect;
  if (!decision.press) return std::nullopt;
  const std::int64_t x = std::int64_t(decision.press->x) - frame.origin_x,
                     y = std::int64_t(decision.press->y) - frame.origin_y;
  if (x < 0 || y < 0 || x >= w || y >= h) return std::nullopt;
  return PixelRect{std::int32_t(x), std::int32_t(y), 1, 1};
}

std::string typing_title(const std::optional<std::string>& window_title) {
  if (!window_title || window_title->empty()) return "在「」中输入";
  return "在「" + step_app_name(*window_title) + "」中输入";
}

// Under the steps lock: merges into the last typing step of the same window
// after a second idle pause, else appends while there is room.
void merge_or_append(std::vector<RecordedStep>& steps, RecordedStep step, bool from_field, bool allow_merge) {
  if (allow_merge && !steps.empty()) {
    RecordedStep& last = steps.back();
    if (last.action_type == "type" && !last.password_masked && !step.password_masked &&
        !last.window_title.value_or("").empty() && last.window_title == step.window_title) {
      if (from_field)
        last.description = std::move(step.description);
      else
        last.description += step.description;
      if (!step.screenshot_path.empty()) last.screenshot_path = std::move(step.screenshot_path);
      last.x = step.x;
      last.y = step.y;
      last.crop_w = step.crop_w;
      last.crop_h = step.crop_h;
      std::cerr << "[BG] type merge: merged into step " << last.id << " (desc " << utf8::count_chars(last.description)
                << " chars)\n";
      return;
    }
  }
  if (steps.size() >= kMaxStepsPerRun) {
    log("flush_key", "录制步骤数已达上限 " + std::to_string(kMaxStepsPerRun) + "，本次步骤已丢弃");
    return;
  }
  steps.push_back(std::move(step));
}

}  // namespace

TypingCrop typing_crop_box(const std::optional<PixelRect>& element, std::int32_t removed_rows, std::int32_t width,
                           std::int32_t height) {
  if (!element) return TypingCrop{width / 2, height / 2, width, height};
  const std::int32_t cx = element->x + element->width / 2;
  const std::int32_t cy = element->y - removed_rows + element->height / 2;
  const CenteredCrop box =
      centered_crop_rect(cx, cy, element->width + 2 * kCropMargin, element->height + 2 * kCropMargin, width, height,
                         kMinCropWidth, kMinCropHeight);
  return TypingCrop{box.center_x, box.center_y, box.width, box.height};
}

void flush_key(const platform::Platform& platform, const RecorderShared& shared,
               std::optional<std::string> window_title, CapturedSteps& steps, TypingDecision decision,
               std::optional<std::string> typing_before_path, const FrameRing& frames, platform::MonoTime last_activity,
               bool allow_merge) {
  if (decision.text.empty()) return;

  ScreenFrame& frame = thread_step_pictures().clean;
  if (!load_step_frame(platform, frames, last_activity - kFrameLead, {"flush_key", "ring empty, direct capture"},
                       frame))
    return;
  const auto element = typed_field_rect(decision, frame);
  const std::int32_t removed_rows = std::int32_t(crop_watermark(frame.image));

  std::string screenshot_path = shared.screenshots->reserve("key").string();
  if (auto written = write_jpeg(frame.image, screenshot_path); !written) {
    log("flush_key", "JPEG write failed: " + written.error());
    std::error_code ec;
    std::filesystem::remove(screenshot_path, ec);  // the empty file that reserved the name
    screenshot_path.clear();
  }

  const TypingCrop crop =
      typing_crop_box(element, removed_rows, std::int32_t(frame.image.width), std::int32_t(frame.image.height));

  RecordedStep step;
  step.id = new_uuid_v4();
  step.action_type = "type";
  step.title = typing_title(window_title);
  step.description = std::move(decision.text);
  step.before_screenshot_path = typing_before_path.value_or(screenshot_path);
  step.screenshot_path = std::move(screenshot_path);
  step.window_title = window_title.value_or(std::string());
  step.x = crop.x;
  step.y = crop.y;
  step.crop_w = crop.width;
  step.crop_h = crop.height;
  step.timestamp = platform.clock->unix_ms();
  step.order_index = 0;
  step.step_number = 0;
  step.password_masked = decision.masked();

  auto guard = steps.lock();
  if (!guard) return;
  merge_or_append(**guard, std::move(step), decision.from_field, allow_merge);
}

void capture_key_before(const platform::Platform& platform, const RecorderShared& shared,
                        const std::string& typed_buffer, std::optional<std::string>& typing_before_path) {
  if (!typed_buffer.empty()) return;
  auto frame = capture_cursor_monitor(platform);
  if (!frame) return;
  crop_watermark(frame->image);
  const auto path = shared.screenshots->reserve("key_before");
  if (write_jpeg(frame->image, path)) {
    typing_before_path = path.string();
  } else {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
}

}  // namespace sarvik::recorder
