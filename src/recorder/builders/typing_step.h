#pragma once
// Typing steps: the typed text of one run, shown as the field's whole text
// when it can be read, framed around the focused field, and merged with the
// previous typing step after a second idle pause in the same window.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recorder/builders/typing_run.h"
#include "recorder/pictures/capture.h"
#include "recorder/pictures/screenshot.h"
#include "recorder/recordings.h"

namespace sarvik::recorder {

// Builds the typing step of a decided run and appends it to `steps`, or
// merges it into the last step when `allow_merge` holds. An empty text does
// nothing.
void flush_key(const platform::Platform& platform, const RecorderShared& shared,
               std::optional<std::string> window_title, CapturedSteps& steps, TypingDecision decision,
               std::optional<std::string> typing_before_path, const FrameRing& frames, platform::MonoTime last_activity,
               bool allow_merge);

// When the typed text is still empty, photographs the monitor under the
// cursor as the typing run's before picture and keeps its path.
void capture_key_before(const platform::Platform& platform, const RecorderShared& shared,
                        const std::string& typed_buffer, std::optional<std::string>& typing_before_path);

struct TypingCrop {
  std::int32_t x = 0;  // centre
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const TypingCrop&) const = default;
};

// The crop box of a W x H picture around the focused element (pixels of the
// frame as captured, before `removed_rows` were cut off the top); the whole
// picture without an element.
TypingCrop typing_crop_box(const std::optional<PixelRect>& element, std::int32_t removed_rows, std::int32_t width,
                           std::int32_t height);

}  // namespace sarvik::recorder
