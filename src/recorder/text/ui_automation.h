#pragma once
// What the user typed, selected or copied, and where that text sits on the
// screen: the focused element's text and password flag, its selection and
// their rectangles, the clipboard, and the selection's highlight colour in a
// frame picture. Nothing is kept between calls; every failure is an absent
// answer (or false), and only the OCR log tells what happened.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "recorder/pictures/screenshot.h"

namespace sarvik::recorder {

using platform::FocusedText;

// The highlight colour (0xBBGGRR) used when the platform has none: the blue
// that most desktop themes mark selected text with.
inline constexpr std::uint32_t kDefaultHighlightColour = 0xD77800u;

// Whether the focused element offers its text.
bool uia_text_pattern_available(const platform::Platform& platform);

// Asks up to `tries` times, `interval_ms` apart, until the focused element
// offers its text, or until `stop` is raised. The recording's warm-up thread
// calls it with 40 × 500 ms.
bool a11y_warmup(const platform::Platform& platform, std::uint32_t tries, std::uint32_t interval_ms,
                 const std::atomic<bool>* stop = nullptr);

// The focused element's text (or value) with its password flag; absent when
// it shows no text and is no password field.
std::optional<FocusedText> read_focused_text(const platform::Platform& platform);
// The same for the element that had the focus at `when`, as far as the
// accessibility service heard its focus changes (`heard`); the focused
// element now where it keeps none.
struct FocusReading {
  std::optional<FocusedText> field;
  bool heard = false;
};
FocusReading read_focused_text_at(const platform::Platform& platform, platform::MonoTime when);

// What is selected in the focused element, or its whole text when nothing is.
std::optional<std::string> uia_selected_text(const platform::Platform& platform);

// The union of the selection's rectangles in screen pixels; with an expected
// text, ranges whose text does not match it are left out.
std::optional<PixelRect> uia_selection_rect_verified(const platform::Platform& platform,
                                                     std::optional<std::string_view> expected);

// uia_selection_rect_verified with `expected`, tried `attempts` times with
// pauses that grow by a third of the interval each time.
std::optional<PixelRect> wait_selection_rect(const platform::Platform& platform, std::uint32_t attempts,
                                             std::uint32_t interval_ms, std::string_view expected);

// The focused element's rectangle relative to a frame at (origin_x, origin_y)
// of frame_w × frame_h, when at least half of it lies inside in both
// directions.
std::optional<PixelRect> uia_focused_rect_in_frame(const platform::Platform& platform, std::int32_t origin_x,
                                                   std::int32_t origin_y, std::int32_t frame_w, std::int32_t frame_h);
// The same test for an element's screen rectangle read earlier.
std::optional<PixelRect> element_rect_in_frame(const PixelRect& rect, std::int32_t origin_x, std::int32_t origin_y,
                                               std::int32_t frame_w, std::int32_t frame_h);

// The largest strip of the highlight colour in `frame`, in picture pixels.
// The colour comes from the platform, else `default_colour` (0xBBGGRR).
std::optional<PixelRect> sel_highlight(const platform::Platform& platform, const platform::Image& frame,
                                       std::uint32_t default_colour = kDefaultHighlightColour);

// Whether two texts match once white space is removed and case is folded:
// equal, or one of at least 4 characters inside the other.
bool text_matches_normalized(std::string_view a, std::string_view b);

std::optional<std::string> read_clipboard_text(const platform::Platform& platform);

}  // namespace sarvik::recorder
