#pragma once
// Typing steps: the typed text of one run, shown as the field's whole text
// when it can be read, framed around the focused field, and merged with the
// previous typing step after a second idle pause in the same window.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "recorder/pictures/capture.h"
#include "recorder/pictures/screenshot.h"
#include "recorder/recordings.h"

namespace sarvik::recorder {

inline constexpr const char* kPasswordMask = "[密码已隐藏]";

// What the event thread knows of the field a typing run went into.
struct TypedField {
  // The focused element as read with the keys, when it was the keys'
  // application's; its password flag also stands for an earlier reading.
  std::optional<platform::FocusedText> reading;
  // The application the keys went to; 0 when unknown.
  platform::ProcessId pid = 0;
  // The press that put the focus into the field, in screen pixels.
  std::optional<platform::Point> click;
  // The last press in the window the keys went to, though a key has moved
  // the focus on since (Enter to a new paragraph).
  std::optional<platform::Point> window_click = std::nullopt;
};

// Settles `field.reading` from the elements that held the focus between the
// run's first key and the input that ended it (oldest first, as the
// accessibility service heard them; another application's left out):
// the last is the field typed into, and any password field among them masks
// the run. `press_time` is the stamp of the press that began the run: an
// element focused before it, followed by another, lost the focus to that
// press, whose news came after the first key. False, and `field` as it
// was, without such readings: the readings taken with the keys stand.
bool settle_typed_field(TypedField& field, std::vector<platform::FocusedText> history,
                        std::optional<platform::MonoTime> press_time);

// Builds the typing step for `text` and appends it to `steps`, or merges it
// into the last step when `allow_merge` holds. An empty text does nothing.
void flush_key(const platform::Platform& platform, const RecorderShared& shared, std::string text,
               std::optional<std::string> window_title, CapturedSteps& steps, TypedField field,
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
