#include "recorder/text/ui_automation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/numeric.h"
#include "core/utf8.h"

namespace sarvik::recorder {

namespace {

using platform::Platform;

void sleep_ms(const Platform& platform, std::uint64_t ms) { platform.clock->sleep_for(std::chrono::milliseconds(ms)); }

std::string without_space_lower(std::string_view text) {
  const std::string valid = utf8::repair(text);
  std::string kept;
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char32_t c = utf8::next_char(valid, pos);
    if (!utf8::is_white_space(c)) utf8::append_char(kept, c);
  }
  return utf8::to_lower(kept);
}

}  // namespace

bool uia_text_pattern_available(const Platform& platform) { return platform.accessibility->text_pattern_available(); }

bool a11y_warmup(const Platform& platform, std::uint32_t tries, std::uint32_t interval_ms,
                 const std::atomic<bool>* stop) {
  for (std::uint32_t i = 0; i < tries; ++i) {
    if (stop && stop->load()) return false;
    if (uia_text_pattern_available(platform)) {
      ocr_log("a11y warmup: TextPattern available after ~" + std::to_string(std::uint64_t(i) * interval_ms) + "ms");
      return true;
    }
    sleep_ms(platform, interval_ms);
  }
  ocr_log("a11y warmup: TextPattern unavailable after " + std::to_string(std::uint64_t(tries) * interval_ms) +
          " ms (focus stayed on non-text UI)");
  return false;
}

namespace {

// A password field that shows nothing still masks what is typed into it.
bool worth_keeping(const std::optional<FocusedText>& field) {
  return field && (!field->text.empty() || field->is_password);
}

}  // namespace

std::optional<FocusedText> read_focused_text(const Platform& platform) {
  auto focused = platform.accessibility->focused_text();
  if (!worth_keeping(focused)) return std::nullopt;
  return focused;
}

FocusReading read_focused_text_at(const Platform& platform, platform::MonoTime when) {
  auto history = platform.accessibility->focus_history(when, when);
  if (!history) return {read_focused_text(platform), false};
  // Known changes, none before `when`: which element had it then is unknown.
  if (history->empty()) return {std::nullopt, true};
  std::optional<FocusedText> field = std::move(history->back());
  if (!worth_keeping(field)) field.reset();
  return {std::move(field), true};
}

std::optional<std::string> uia_selected_text(const Platform& platform) {
  auto ranges = platform.accessibility->selection();
  if (!ranges) return std::nullopt;
  std::string joined;
  for (const auto& range : *ranges) joined += range.text;
  if (!joined.empty()) return joined;
  auto whole = platform.accessibility->document_text();
  if (!whole || whole->empty()) return std::nullopt;
  return whole;
}

std::optional<PixelRect> uia_selection_rect_verified(const Platform& platform,
                                                     std::optional<std::string_view> expected) {
  auto ranges = platform.accessibility->selection();
  if (!ranges) return std::nullopt;
  bool any = false;
  double left = 0, top = 0, right = 0, bottom = 0;
  for (std::size_t i = 0; i < ranges->size(); ++i) {
    const auto& range = (*ranges)[i];
    if (expected && !text_matches_normalized(range.text, *expected)) {
      ocr_log("sel_rect: range " + std::to_string(i) + " text mismatch (sel=" + private_text_summary(range.text) +
              " != clipboard=" + private_text_summary(*expected) + ") -> skip");
      continue;
    }
    for (const auto& r : range.rects) {
      if (!(r.width > 0 && r.height > 0)) continue;
      if (!any) {
        left = r.x, top = r.y, right = r.x + r.width, bottom = r.y + r.height;
        any = true;
      } else {
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + r.width);
        bottom = std::max(bottom, r.y + r.height);
      }
    }
  }
  if (!any) return std::nullopt;
  const std::int32_t width = round_half_away_i32(right - left), height = round_half_away_i32(bottom - top);
  if (width < 4 || height < 4) return std::nullopt;
  return PixelRect{round_half_away_i32(left), round_half_away_i32(top), width, height};
}

std::optional<PixelRect> wait_selection_rect(const Platform& platform, std::uint32_t attempts,
                                             std::uint32_t interval_ms, std::string_view expected) {
  std::uint64_t pause = interval_ms;
  for (std::uint32_t i = 0; i < attempts; ++i) {
    if (auto rect = uia_selection_rect_verified(platform, expected)) {
      if (i > 0)
        ocr_log("sel_rect: HIT on attempt " + std::to_string(i + 1) + " (a11y warmup took ~" +
                std::to_string(std::uint64_t(i) * interval_ms) + "ms)");
      return rect;
    }
    sleep_ms(platform, pause);
    pause += interval_ms / 3;
  }
  ocr_log("sel_rect: MISS after " + std::to_string(attempts) +
          " attempts (clipboard=" + private_text_summary(expected) + ")");
  return std::nullopt;
}

std::optional<PixelRect> uia_focused_rect_in_frame(const Platform& platform, std::int32_t origin_x,
                                                   std::int32_t origin_y, std::int32_t frame_w, std::int32_t frame_h) {
  auto rect = platform.accessibility->focused_element_rect();
  if (!rect) return std::nullopt;
  return element_rect_in_frame(*rect, origin_x, origin_y, frame_w, frame_h);
}

std::optional<PixelRect> element_rect_in_frame(const PixelRect& rect, std::int32_t origin_x, std::int32_t origin_y,
                                               std::int32_t frame_w, std::int32_t frame_h) {
  const std::int64_t w = rect.width, h = rect.height;
  if (w <= 0 || h <= 0) return std::nullopt;
  if (w > frame_w || h > frame_h || w < 8 || h < 8) return std::nullopt;
  const std::int64_t visible_w =
      std::min<std::int64_t>(std::int64_t(origin_x) + frame_w, rect.right()) - std::max(rect.x, origin_x);
  const std::int64_t visible_h =
      std::min<std::int64_t>(std::int64_t(origin_y) + frame_h, rect.bottom()) - std::max(rect.y, origin_y);
  if (visible_w < 1 || visible_h < 1) return std::nullopt;
  if (std::min(double(visible_w) / double(w), double(visible_h) / double(h)) < 0.5) return std::nullopt;
  return PixelRect{std::int32_t(std::int64_t(rect.x) - origin_x), std::int32_t(std::int64_t(rect.y) - origin_y),
                   std::int32_t(w), std::int32_t(h)};
}

std::optional<PixelRect> sel_highlight(const Platform& platform, const platform::Image& frame,
                                       std::uint32_t default_colour) {
  constexpr int kCell = 3;        // one sampled pixel decides a 3 × 3 cell
  constexpr int kTolerance = 44;  // per channel, for anti-aliased edges
  constexpr std::size_t kMinCells = 25;
  const std::uint32_t colour = platform.screen->highlight_colour().value_or(default_colour);
  const int red = int(colour & 0xFF), green = int((colour >> 8) & 0xFF), blue = int((colour >> 16) & 0xFF);
  ocr_log("sel_highlight: start image " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
          " target=(" + std::to_string(red) + "," + std::to_string(green) + "," + std::to_string(blue) + ")");

  const std::size_t W = frame.width, H = frame.height;
  const bool readable = frame.rgba.size() >= W * H * 4;
  const std::size_t cols = readable ? (W + kCell - 1) / kCell : 0, rows = readable ? (H + kCell - 1) / kCell : 0;
  std::vector<std::uint8_t> set(cols * rows, 0);
  std::size_t count = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      const std::uint8_t* p =
          frame.pixel(std::uint32_t(std::min(kCell * c, W - 1)), std::uint32_t(std::min(kCell * r, H - 1)));
      if (std::abs(p[0] - red) <= kTolerance && std::abs(p[1] - green) <= kTolerance &&
          std::abs(p[2] - blue) <= kTolerance) {
        set[r * cols + c] = 1;
        ++count;
      }
    }
  }
  if (count < kMinCells) {
    ocr_log("sel_highlight: only " + std::to_string(count) + " highlight pixels found, skipping");
    return std::nullopt;
  }

  struct Group {
    std::size_t cells = 0, min_c = 0, max_c = 0, min_r = 0, max_r = 0;
  };
  std::optional<Group> best;
  std::vector<std::size_t> stack;
  for (std::size_t start = 0; start < set.size(); ++start) {
    if (set[start] != 1) continue;
    Group g{0, start % cols, start % cols, start / cols, start / cols};
    set[start] = 2;
    stack.push_back(start);
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      const std::size_t r = at / cols, c = at % cols;
      ++g.cells;
      g.min_c = std::min(g.min_c, c), g.max_c = std::max(g.max_c, c);
      g.min_r = std::min(g.min_r, r), g.max_r = std::max(g.max_r, r);
      auto visit = [&](std::size_t next) {
        if (set[next] == 1) set[next] = 2, stack.push_back(next);
      };
      if (r > 0) visit(at - cols);
      if (r + 1 < rows) visit(at + cols);
      if (c > 0) visit(at - 1);
      if (c + 1 < cols) visit(at + 1);
    }
    const std::size_t col_span = g.max_c - g.min_c + 1, row_span = g.max_r - g.min_r + 1;
    // A line of selected text: wide, at least a text line high, not a tall
    // block such as a selected list item column or a blue picture.
    const bool qualifies = col_span >= 15 && row_span >= 4 && row_span <= 3 * col_span && g.cells >= kMinCells;
    if (qualifies && (!best || g.cells > best->cells)) best = g;
  }
  if (!best) {
    ocr_log("sel_highlight: NO COMPONENT PASSED FILTER (best_area=0)");
    return std::nullopt;
  }
  const PixelRect rect{std::int32_t(kCell * best->min_c), std::int32_t(kCell * best->min_r),
                       std::int32_t(std::min(W, kCell * (best->max_c - best->min_c + 1))),
                       std::int32_t(std::min(H, kCell * (best->max_r - best->min_r + 1)))};
  ocr_log("sel_highlight: HIT at (" + std::to_string(rect.x) + "," + std::to_string(rect.y) + ") " +
          std::to_string(rect.width) + "x" + std::to_string(rect.height) + " (area " + std::to_string(best->cells) +
          ")");
  return rect;
}

bool text_matches_normalized(std::string_view a, std::string_view b) {
  const std::string na = without_space_lower(a), nb = without_space_lower(b);
  if (na.empty() || nb.empty()) return false;
  if (na == nb) return true;
  if (utf8::count_chars(na) >= 4 && nb.find(na) != std::string::npos) return true;
  if (utf8::count_chars(nb) >= 4 && na.find(nb) != std::string::npos) return true;
  return false;
}

std::optional<std::string> read_clipboard_text(const Platform& platform) { return platform.clipboard->read_text(); }

}  // namespace sarvik::recorder
