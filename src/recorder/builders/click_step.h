#pragma once
// Click steps: the picture of the screen at a press, stored clean and with a
// ring around the point, the control under the pointer and the step's title.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/logs.h"
#include "core/result.h"
#include "core/step_text.h"
#include "platform/platform.h"
#include "recorder/pictures/capture.h"
#include "recorder/pictures/screenshot.h"
#include "recorder/recordings.h"

namespace sarvik::recorder {

// Writes a step's screenshot file; write_jpeg outside tests.
using ScreenshotWriter = std::function<Result<void>(const Image&, const std::filesystem::path&)>;

// Builds the step for a press at screen point (x, y). `button` is the hook's
// text; anything but "right" (ASCII case ignored) counts as the left button.
// `window_title` is the foreground window's title at the press, as the hook
// saw it. No step when no picture could be had or a screenshot file not
// written. `secrets`: the recording's, told of the element clicked and
// asked whether the text recognised near the click may be kept.
std::optional<RecordedStep> record_click_step(const platform::Platform& platform, const RecorderShared& shared,
                                              double x, double y, platform::MonoTime press_time, const FrameRing& ring,
                                              bool is_double, std::string_view button,
                                              const std::optional<std::string>& window_title,
                                              std::optional<platform::WindowId> window = std::nullopt,
                                              const ScreenshotWriter& write = write_jpeg,
                                              RecordingSecrets* secrets = nullptr);

// The pictures of the step being built. Each thread keeps its own from step
// to step: fresh screen-sized buffers for every click cost more in page
// faults than copying the pixels into buffers that are already there.
struct StepPictures {
  ScreenFrame clean;
  Image marked;
};
StepPictures& thread_step_pictures();

// Puts the picture a step is built on into `out`: the ring frame nearest `t`,
// copied, or a capture of the cursor's monitor when the ring is empty
// (logging `empty_ring` first, unless its tag is empty). With `at`, a screen
// point the picture must show (a press), a frame of another monitor gives
// way to the nearest frame that shows the point, or to a capture now that
// does.
Result<void> load_step_frame(const platform::Platform& platform, const FrameRing& ring, platform::MonoTime t,
                             LogLine empty_ring, ScreenFrame& out, std::optional<platform::Point> at = std::nullopt);

// A screen point in the frame's pixels: rounded, less the frame's origin.
platform::Point frame_point(const ScreenFrame& frame, double x, double y);

// Writes the picture under a new "{prefix}_…" name of the store. A failed
// write leaves no file behind.
Result<std::filesystem::path> store_screenshot(db::ScreenshotStore& store, const Image& image, std::string_view prefix,
                                               const ScreenshotWriter& write);

using step_text::replace_first_click_word;

// "点击在「{app}」中" or "点击", then the double-click and right-button words.
std::string click_title(const std::optional<std::string>& window_title, bool is_double, std::string_view button);
// "left", "right", "left-double" or "right-double".
std::string click_mouse_button(bool is_double, std::string_view button);

// The part of a W x H picture that is read for text near (px, py): at most
// 640 x 320 around the point, clipped to the picture.
PixelRect near_point_ocr_region(std::int32_t width, std::int32_t height, std::int32_t px, std::int32_t py);

// Base64 of a 40 x 40 JPEG of the surroundings of (px, py); empty when the
// region is empty or too plain to recognise the spot again.
std::string click_template(const Image& clean, std::int32_t px, std::int32_t py);

}  // namespace sarvik::recorder
