#pragma once
// Drag and scroll steps. A drag keeps a clean and an arrow-marked picture with
// a crop box around the movement; a scroll keeps one picture and is appended
// to the run's steps here.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "recorder/builders/click_step.h"
#include "recorder/pictures/capture.h"
#include "recorder/recordings.h"

namespace sarvik::recorder {

// Points are screen pixels; the frame is the one nearest the release and
// `window_title` the foreground title the hook saw at the release.
std::optional<RecordedStep> record_drag_step(const platform::Platform& platform, const RecorderShared& shared,
                                             double press_x, double press_y, double release_x, double release_y,
                                             platform::MonoTime release_time, const FrameRing& ring,
                                             const std::optional<std::string>& window_title,
                                             const ScreenshotWriter& write = write_jpeg);

// Builds the scroll step for a finished wheel burst and appends it to
// `steps` while the run holds fewer than kMaxStepsPerRun.
void record_scroll_step(const platform::Platform& platform, const RecorderShared& shared, std::int32_t delta, double x,
                        double y, CapturedSteps& steps, const FrameRing& ring,
                        const ScreenshotWriter& write = write_jpeg);

// The crop box of a drag in a W x H picture, from picture points (sx, sy) to
// (ex, ey); `removed_rows` is the watermark band cut off the top.
struct DragCrop {
  std::int32_t x = 0;  // centre
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const DragCrop&) const = default;
};
DragCrop drag_crop_box(std::int32_t width, std::int32_t height, std::int32_t sx, std::int32_t sy, std::int32_t ex,
                       std::int32_t ey, std::int32_t removed_rows);

// "[BG] scroll step: delta={} at ({},{})" with the coordinates as given.
std::string scroll_log_line(std::int32_t delta, double x, double y);

}  // namespace sarvik::recorder
