#include "recorder/click_step.h"

namespace sarvik::recorder {

std::optional<RecordedStep> record_click_step(const platform::Platform&, double, double, platform::MonoTime,
                                              const FrameRing&, bool, std::string_view, const ScreenshotWriter&) {
  return std::nullopt;
}

std::string replace_first_click_word(std::string_view text, std::string_view word) {
  static constexpr std::string_view kClick = "点击";
  const auto at = text.find(kClick);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out.append(word).append(text.substr(at + kClick.size()));
  return out;
}

std::int32_t round_to_i32(double) { return 0; }
std::int32_t truncate_to_i32(double) { return 0; }
std::string click_title(const std::optional<std::string>&, bool, std::string_view) { return "点击"; }
std::string click_mouse_button(bool, std::string_view) { return "left"; }
PixelRect near_point_ocr_region(std::int32_t, std::int32_t, std::int32_t, std::int32_t) { return {}; }
std::string click_template(const Image&, std::int32_t, std::int32_t) { return {}; }

}  // namespace sarvik::recorder
