#include "recorder/drag_scroll_step.h"

namespace sarvik::recorder {

std::optional<RecordedStep> record_drag_step(const platform::Platform&, double, double, double, double,
                                             platform::MonoTime, const FrameRing&, const ScreenshotWriter&) {
  return std::nullopt;
}

void record_scroll_step(const platform::Platform&, std::int32_t, double, double, CapturedSteps&, const FrameRing&,
                        const ScreenshotWriter&) {}

DragCrop drag_crop_box(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                       std::int32_t) {
  return {};
}

std::string scroll_log_line(std::int32_t, double, double) { return {}; }

}  // namespace sarvik::recorder
