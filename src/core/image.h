#pragma once
// The one picture type of the program: what the screen capture gives, what
// the codecs decode and encode, and what the recorder, the editor, the
// redaction and the export draw on.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace sarvik {

// An RGBA picture: 4 bytes a pixel (red, green, blue, alpha), rows top-down,
// packed without gaps.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;

  Image() = default;
  // Every byte zero: transparent black.
  Image(std::uint32_t w, std::uint32_t h) : width(w), height(h), rgba(std::size_t(w) * h * 4, 0) {}
  // `bytes` as they are: width * height * 4 of them, or none for a picture
  // still to be filled.
  Image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> bytes)
      : width(w), height(h), rgba(std::move(bytes)) {}

  std::size_t stride() const { return std::size_t(width) * 4; }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return rgba.data() + y * stride() + std::size_t(x) * 4; }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const {
    return rgba.data() + y * stride() + std::size_t(x) * 4;
  }
  bool operator==(const Image&) const = default;
};

// A rectangle of whole pixels, of a picture or of the screen: a window's,
// an accessible element's, a recorded region. A width or height of 0 or less
// is an empty rectangle, kept as read so that callers can refuse it.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  // The column and row just past the rectangle. In 64 bits: on a wide
  // desktop a far-right origin plus a width can pass the 32-bit range.
  std::int64_t right() const { return std::int64_t(x) + width; }
  std::int64_t bottom() const { return std::int64_t(y) + height; }
  bool contains(std::int64_t px, std::int64_t py) const { return px >= x && px < right() && py >= y && py < bottom(); }
  bool operator==(const PixelRect&) const = default;
};

// The rectangle between the edges `left`..`right` and `top`..`bottom` (right
// and bottom exclusive), for the sources that speak in edges; absent when the
// corner or a side does not fit 32 bits.
inline std::optional<PixelRect> pixel_rect_from_edges(std::int64_t left, std::int64_t top, std::int64_t right,
                                                      std::int64_t bottom) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  if (left < kMin || left > kMax || top < kMin || top > kMax) return std::nullopt;
  // Compared with the near edge moved, so that no subtraction can overflow.
  if (right < left + kMin || right > left + kMax || bottom < top + kMin || bottom > top + kMax) return std::nullopt;
  return PixelRect{std::int32_t(left), std::int32_t(top), std::int32_t(right - left), std::int32_t(bottom - top)};
}

// A region cut from a picture, in 64-bit integers rather than a PixelRect:
// a picture's sides are unsigned 32-bit, and the region is worked out from
// stored sizes near the 32-bit limit plus margins, which must clamp to the
// picture instead of wrapping.
struct PictureRegion {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const PictureRegion&) const = default;
};

}  // namespace sarvik
