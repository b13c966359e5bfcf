#pragma once
// A focused element whose text and rectangle the test sets.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/focus_history.h"
#include "platform/services.h"

namespace sarvik::recorder::testing {

class FocusFake : public platform::Accessibility {
 public:
  std::optional<platform::FocusedText> focused;
  std::optional<platform::PixelRect> rect;

  bool text_pattern_available() override { return focused.has_value(); }
  // The element's box is `rect` unless the reading names its own.
  std::optional<platform::FocusedText> focused_text() override {
    auto out = focused;
    if (out && !out->bounds) out->bounds = rect;
    return out;
  }
  std::optional<std::string> document_text() override { return std::nullopt; }
  std::optional<std::vector<platform::SelectedRange>> selection() override { return std::nullopt; }
  std::optional<platform::PixelRect> focused_element_rect() override { return rect; }
  // The focus changes heard, oldest first, each stamped by its `since`;
  // while empty the fake keeps none, as a service that heard none yet.
  std::vector<platform::FocusedText> changes;
  std::optional<std::vector<platform::FocusedText>> focus_history(platform::MonoTime from,
                                                                  platform::MonoTime to) override {
    if (changes.empty()) return std::nullopt;
    const auto [first, last] = platform::focus_changes_between(
        changes.begin(), changes.end(), from, to, [](const platform::FocusedText& f) { return f.since; }, 8);
    return std::vector<platform::FocusedText>(first, last);
  }
  // The element under every point.
  std::optional<platform::ElementAtPoint> at_point;
  std::optional<platform::ElementAtPoint> element_at(platform::Point, platform::ProcessId) override { return at_point; }
  // The readings the service left unanswered so far.
  std::uint64_t unanswered_count = 0;
  std::uint64_t unanswered() override { return unanswered_count; }
};

// A reading of element `element` of the application `pid`.
inline platform::FocusedText field_of(std::string text, platform::ProcessId pid, std::string element = "field-1",
                                      bool is_password = false) {
  platform::FocusedText out{std::move(text), is_password};
  out.pid = pid;
  out.element = std::move(element);
  return out;
}

}  // namespace sarvik::recorder::testing
