#pragma once
// Marks drawn into a screenshot: a ring around a click and a boxed arrow for a
// drag. Every operation writes whole opaque pixels and clips to the picture.

#include <cstdint>

#include "platform/types.h"

namespace sarvik::recorder {

// Colours are 0xBBGGRR: red in the lowest byte.
inline constexpr std::uint32_t kMarkColour = 0x3C4CE7;  // RGB (231, 76, 60)
inline constexpr std::uint32_t kWhite = 0xFFFFFF;

void draw_click_ring(platform::Image& image, std::int32_t x, std::int32_t y);
void draw_drag_arrow(platform::Image& image, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2);
void draw_thick_line(platform::Image& image, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                     double width, std::uint32_t colour);
void draw_arrow_head(platform::Image& image, std::int32_t x1, std::int32_t y1, std::int32_t x2, std::int32_t y2,
                     double length, std::uint32_t colour);

}  // namespace sarvik::recorder
