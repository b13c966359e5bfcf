#include "recorder/builders/key_after.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include "recorder/apps/process_identity.h"
#include "recorder/apps/target_windows.h"
#include "recorder/input/hooks.h"
#include "recorder/text/ui_automation.h"

namespace sarvik::recorder {

namespace {

using std::chrono::milliseconds;

bool same_place(const ScreenFrame& frame, std::int32_t origin_x, std::int32_t origin_y, const Image& like) {
  return frame.origin_x == origin_x && frame.origin_y == origin_y && frame.image.width == like.width &&
         frame.image.height == like.height;
}

std::optional<ScreenFrame> capture_now(const platform::Platform& platform) {
  auto frame = capture_cursor_monitor(platform);
  if (!frame) return std::nullopt;
  return std::move(*frame);
}

std::optional<std::string> read_extra_text(const WorkerContext& context, KeyStepPlan::ExtraText extra) {
  const auto& read = extra == KeyStepPlan::ExtraText::ClipboardText  ? context.services.read_clipboard_text
                     : extra == KeyStepPlan::ExtraText::SelectedText ? context.services.selected_text
                                                                     : nullptr;
  if (!read) return std::nullopt;
  return read();
}

// The trimmed picture written as a "key_after" file; absent when the write fails.
std::optional<std::string> write_after_picture(db::ScreenshotStore& store, const Image& picture) {
  const std::string path = store.reserve("key_after").string();
  if (!write_jpeg(picture, path)) {
    // The empty file that reserved the name would be left to nobody.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return std::nullopt;
  }
  return path;
}

void clear_crop(RecordedStep& step) {
  step.x.reset();
  step.y.reset();
  step.crop_w.reset();
  step.crop_h.reset();
}

}  // namespace

std::optional<ScreenFrame> wait_for_screen_change(const platform::Platform& platform, const Image& before,
                                                  std::int32_t origin_x, std::int32_t origin_y,
                                                  std::uint64_t timeout_ms, std::uint64_t poll_ms,
                                                  const RecordingGeneration& generations, std::uint64_t generation) {
  platform::Clock& clock = *platform.clock;
  const platform::MonoTime deadline = clock.now() + milliseconds(timeout_ms);
  std::optional<ScreenFrame> last;
  while (true) {
    clock.sleep_for(milliseconds(poll_ms));
    if (generations.current() != generation) return std::nullopt;
    if (auto frame = capture_now(platform)) {
      if (same_place(*frame, origin_x, origin_y, before) &&
          diff_region(before, frame->image, kKeyChangeThreshold, kKeyChangeTopMargin))
        return frame;
      last = std::move(frame);
    }
    if (clock.now() >= deadline) return last;
  }
}

void key_after_worker(const WorkerContext& context, KeyAfterJob job) {
  const platform::Platform& p = context.platform;
  const KeyStepPlan& plan = job.plan;
  ScreenFrame& before = job.before;

  // 1. The after picture.
  std::optional<ScreenFrame> after;
  if (const auto* delay = std::get_if<KeyStepPlan::Delay>(&plan.after_capture)) {
    p.clock->sleep_for(milliseconds(delay->delay_ms));
    after = capture_now(p);
  } else if (const auto* wait = std::get_if<KeyStepPlan::WaitForChange>(&plan.after_capture)) {
    after = wait_for_screen_change(p, before.image, before.origin_x, before.origin_y, wait->timeout_ms, wait->poll_ms,
                                   *context.shared.generation, job.generation);
  }
  if (context.shared.generation->current() != job.generation) return;

  // 2. The text the key brought. The accessibility service can still name
  // the element of an application the user left (one that tells it nothing,
  // as LibreOffice on its own toolkit): the focus's text and box count only
  // as the key's application's. After a key that closed its window (Enter in
  // a dialog) the screen and the focus are the window's below it: the step
  // keeps the picture of its key and the place of the window it closed.
  const bool window_closed = job.window && !p.windows->is_visible(*job.window);
  bool focus_is_keys = !window_closed;
  if (job.pid != 0 && context.services.focused_pid)
    if (const auto owner = context.services.focused_pid(); owner && *owner != job.pid) focus_is_keys = false;
  const bool from_focus = plan.extra_text == KeyStepPlan::ExtraText::SelectedText;
  std::string extra =
      from_focus && !focus_is_keys ? std::string() : read_extra_text(context, plan.extra_text).value_or("");
  // A paste into a password field, of a password, or select-all in a
  // revealed one: the step says a password went there, never which.
  if (!extra.empty() && key_text_secrecy(context, extra, plan.extra_text == KeyStepPlan::ExtraText::ClipboardText,
                                         job.pressed_at) != Secrecy::none)
    extra = kPasswordMask;

  // 3. Picture, crop and title from the after picture.
  std::optional<CenteredCrop> crop;
  std::optional<std::string> after_path;
  std::optional<std::string> title;
  if (after) {
    const std::int32_t raw_w = std::int32_t(after->image.width), raw_h = std::int32_t(after->image.height);
    // Both frames are this worker's own: their watermark rows are cut in
    // place, once whether they show the same place is known.
    const bool same_as_before = same_place(*after, before.origin_x, before.origin_y, before.image);
    Image& picture = after->image;
    const std::int32_t trim = std::int32_t(crop_watermark(picture));
    const std::int32_t w = std::int32_t(picture.width), h = std::int32_t(picture.height);
    if (plan.crop_mode == KeyStepPlan::CropMode::ElementCrop) {
      std::optional<PixelRect> region;
      if (window_closed && job.window_rect)
        region = element_rect_in_frame(*job.window_rect, before.origin_x, before.origin_y, raw_w, raw_h);
      else if (focus_is_keys && context.services.focused_rect_in_frame)
        region = context.services.focused_rect_in_frame(after->origin_x, after->origin_y, raw_w, raw_h);
      if (region) {
        region->y -= trim;
      } else if (same_as_before && w > 0 && h > 0) {
        crop_watermark(before.image);
        region = diff_region(before.image, picture, kKeyChangeThreshold, kKeyChangeTopMargin);
      }
      if (region)
        crop = centered_crop_rect(region->x + region->width / 2, region->y + region->height / 2, region->width + 48,
                                  region->height + 48, w, h, 420, 280);
    }
    if (!window_closed) after_path = write_after_picture(*context.shared.screenshots, picture);
    title = foreground_window_title(p);
    if (context.shared.generation->current() != job.generation) return;
  }

  // 4. Into the step.
  update_step(*context.steps, job.step_id, [&](RecordedStep& step) {
    if (!extra.empty() && step.description.empty()) step.description = extra;
    switch (plan.crop_mode) {
      case KeyStepPlan::CropMode::ElementCrop:
        if (crop) {
          step.x = crop->center_x;
          step.y = crop->center_y;
          step.crop_w = crop->width;
          step.crop_h = crop->height;
        } else {
          clear_crop(step);
        }
        break;
      case KeyStepPlan::CropMode::SelectionCrop: break;
      case KeyStepPlan::CropMode::ClearCrop: clear_crop(step); break;
    }
    if (after_path) step.screenshot_path = *after_path;
    // The step's window is the one its key went to; the window in front
    // after the key (the one below a dialog the key closed) only stands in
    // when that is unknown.
    if (title && !title->empty() && step.window_title.value_or("").empty()) step.window_title = *title;
  });
}

void alt_tab_after_worker(const WorkerContext& context, AltTabJob job) {
  const platform::Platform& p = context.platform;
  platform::Clock& clock = *p.clock;
  // The switch happens when Alt is let go; a key-up that never arrives must
  // not hold the worker for good.
  const platform::MonoTime deadline = clock.now() + std::chrono::seconds(3);
  while (p.keyboard->key_down_now(kVkMenu) && clock.now() < deadline) clock.sleep_for(milliseconds(25));
  clock.sleep_for(milliseconds(300));
  if (context.shared.generation->current() != job.generation) return;

  std::optional<std::string> title = foreground_window_title(p);
  if (title && title->empty()) title.reset();

  std::optional<std::string> after_path;
  if (auto frame = capture_now(p)) {
    crop_watermark(frame->image);
    after_path = write_after_picture(*context.shared.screenshots, frame->image);
  }
  if (context.shared.generation->current() != job.generation) return;

  update_step(*context.steps, job.step_id, [&](RecordedStep& step) {
    if (title) {
      step.title = "快捷键 Alt+Tab · 切换到 " + normalize_app_name(*title, 10);
      step.window_title = *title;
    }
    clear_crop(step);
    if (after_path) step.screenshot_path = *after_path;
  });
}

void spawn_key_after_thread(const WorkerContext& context, const std::string& step_id) {
  AltTabJob job{context.shared.generation->current(), step_id};
  spawn_worker("alt-tab-after", context.tracker,
               [context, job = std::move(job)]() mutable { alt_tab_after_worker(context, std::move(job)); });
}

}  // namespace sarvik::recorder
