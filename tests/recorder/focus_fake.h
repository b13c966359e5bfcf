#pragma once
// A focused element whose text and rectangle the test sets.

#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace sarvik::recorder::testing {

class FocusFake : public platform::Accessibility {
 public:
  std::optional<platform::FocusedText> focused;
  std::optional<platform::PixelRect> rect;

  bool text_pattern_available() override { return focused.has_value(); }
  std::optional<platform::FocusedText> focused_text() override { return focused; }
  std::optional<std::string> document_text() override { return std::nullopt; }
  std::optional<std::vector<platform::SelectedRange>> selection() override { return std::nullopt; }
  std::optional<platform::PixelRect> focused_element_rect() override { return rect; }
  std::optional<platform::ElementAtPoint> element_at(platform::Point, platform::ProcessId) override {
    return std::nullopt;
  }
};

}  // namespace sarvik::recorder::testing
