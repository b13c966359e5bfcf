#pragma once
// The one picture type of the program: what the screen capture gives, what
// the codecs decode and encode, and what the recorder, the editor, the
// redaction and the export draw on.

#include <cstddef>
#include <cstdint>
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

// A rectangle of whole pixels, of a picture or of the screen.
struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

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
