#include "recorder/text/working_parts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "recorder/text/text_recognition.h"

namespace sarvik::recorder {

namespace {

struct Span {
  std::uint32_t start = 0;
  std::uint32_t length = 0;
};

// `length` cut into the fewest spans of at most `most` that overlap by
// `overlap`, at even steps, the last ending with the length.
std::vector<Span> spans_along(std::uint32_t length, std::uint32_t most, std::uint32_t overlap) {
  if (length <= most) return {{0, length}};
  const std::uint64_t advance = most - overlap;
  const std::uint64_t count = (std::uint64_t(length) - overlap + advance - 1) / advance;
  std::vector<Span> spans;
  spans.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i)
    spans.push_back({std::uint32_t((std::uint64_t(length) - most) * i / (count - 1)), most});
  return spans;
}

}  // namespace

std::vector<OcrCrop> working_parts(const OcrCrop& region, std::uint32_t scale) {
  const std::uint64_t factor = std::uint64_t(std::max(scale, 1u)) * std::max(scale, 1u);
  const std::uint64_t most_pixels = std::max<std::uint64_t>(kWorkingPixels / factor, 1);
  if (std::uint64_t(region.width) * region.height <= most_pixels) return {region};
  // Square parts, or parts as high (wide) as a picture too low (narrow) for them.
  const auto side = std::max(std::uint32_t(std::sqrt(double(most_pixels))), 1u);
  const auto fill = [&](std::uint32_t across, std::uint32_t length) {
    return std::uint32_t(std::min<std::uint64_t>(length, most_pixels / across));
  };
  std::uint32_t part_width = side, part_height = side;
  if (region.height <= side) {
    part_height = region.height;
    part_width = fill(region.height, region.width);
  } else if (region.width <= side) {
    part_width = region.width;
    part_height = fill(region.width, region.height);
  }
  // A part at least twice the overlap wide, so the parts advance.
  const auto overlap_for = [](std::uint32_t most) { return std::min(kWorkingOverlap, most / 2); };
  std::vector<OcrCrop> parts;
  for (const Span& row : spans_along(region.height, part_height, overlap_for(part_height)))
    for (const Span& column : spans_along(region.width, part_width, overlap_for(part_width)))
      parts.push_back({region.x + column.start, region.y + row.start, column.length, row.length});
  return parts;
}

bool one_colour(const platform::Image& image) {
  if (image.rgba.size() < 4) return true;
  const std::uint8_t* first = image.rgba.data();
  for (std::size_t i = 4; i + 3 < image.rgba.size(); i += 4)
    if (std::memcmp(first, first + i, 4) != 0) return false;
  return true;
}

}  // namespace sarvik::recorder
