#include "recorder/ui_automation.h"

namespace sarvik::recorder {

bool uia_text_pattern_available(const platform::Platform&) { return false; }
bool a11y_warmup(const platform::Platform&, std::uint32_t, std::uint32_t) { return false; }
std::optional<FocusedText> read_focused_text(const platform::Platform&) { return std::nullopt; }
std::optional<std::string> uia_selected_text(const platform::Platform&) { return std::nullopt; }
std::optional<PixelRect> uia_selection_rect_verified(const platform::Platform&, std::optional<std::string_view>) {
  return std::nullopt;
}
std::optional<PixelRect> wait_selection_rect(const platform::Platform&, std::uint32_t, std::uint32_t,
                                             std::string_view) {
  return std::nullopt;
}
std::optional<PixelRect> uia_focused_rect_in_frame(const platform::Platform&, std::int32_t, std::int32_t, std::int32_t,
                                                   std::int32_t) {
  return std::nullopt;
}
std::optional<PixelRect> sel_highlight(const platform::Platform&, const platform::Image&, std::uint32_t) {
  return std::nullopt;
}
bool text_matches_normalized(std::string_view, std::string_view) { return false; }
std::optional<std::string> read_clipboard_text(const platform::Platform&) { return std::nullopt; }

}  // namespace sarvik::recorder
