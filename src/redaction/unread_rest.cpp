#include "redaction/unread_rest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace sarvik::redaction {

namespace {

struct Box {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom past the end
};

// The line's box grown by `margin` on every side and clipped; none when
// nothing of it lies on the picture.
std::optional<Box> clipped_box(const Image& picture, const recorder::OcrLine& line, double margin) {
  if (!(line.width > 0) || !(line.height > 0)) return std::nullopt;
  // Not a number counts as 0.
  const auto clamp = [](double v, std::uint32_t high) { return v > 0 ? std::uint32_t(std::min(v, double(high))) : 0u; };
  Box box{clamp(std::floor(line.x - margin), picture.width), clamp(std::floor(line.y - margin), picture.height),
          clamp(std::ceil(double(line.x) + line.width + margin), picture.width),
          clamp(std::ceil(double(line.y) + line.height + margin), picture.height)};
  if (box.right <= box.left || box.bottom <= box.top) return std::nullopt;
  return box;
}

// The median of each channel over the pixels that touch the box from
// outside; white when the box fills the picture.
std::array<std::uint8_t, 4> surrounding_colour(const Image& picture, const Box& box) {
  std::array<std::vector<std::uint8_t>, 3> channels;
  const auto take = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = picture.pixel(x, y);
    for (int c = 0; c < 3; ++c) channels[std::size_t(c)].push_back(p[c]);
  };
  for (std::uint32_t x = box.left; x < box.right; ++x) {
    if (box.top > 0) take(x, box.top - 1);
    if (box.bottom < picture.height) take(x, box.bottom);
  }
  for (std::uint32_t y = box.top; y < box.bottom; ++y) {
    if (box.left > 0) take(box.left - 1, y);
    if (box.right < picture.width) take(box.right, y);
  }
  std::array<std::uint8_t, 4> colour{255, 255, 255, 255};
  for (std::size_t c = 0; c < 3; ++c) {
    auto& values = channels[c];
    if (values.empty()) continue;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
    colour[c] = values[values.size() / 2];
  }
  return colour;
}

// Sure: read with confidence and holding more than a stray mark or two (the
// engine is sure of a blank word or a lone letter it cut off a word).
bool read_surely(const recorder::OcrLine& line) {
  if (line.confidence < kSureConfidence) return false;
  std::size_t marks = 0;
  for (const char c : line.text) marks += c != ' ' && c != '\t';
  return marks >= 3;
}

// Of like height (within twice), on the same row (overlapping by half the
// lower line) and at most two line heights apart: likely parts of one text
// the engine cut up. A tall box (a blank panel the engine took for a line)
// is no part of a text line.
bool neighbours(const recorder::OcrLine& a, const recorder::OcrLine& b) {
  if (!(std::max(a.height, b.height) <= 2 * std::min(a.height, b.height))) return false;
  const double overlap = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  if (!(overlap >= 0.5 * std::min(a.height, b.height))) return false;
  const double gap = std::max(a.x, b.x) - std::min(a.x + a.width, b.x + b.width);
  return gap <= 2.0 * std::max(a.height, b.height);
}

}  // namespace

std::vector<bool> lines_to_cover(const std::vector<recorder::OcrLine>& lines) {
  std::vector<bool> cover(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) cover[i] = read_surely(lines[i]);
  // A sure part of a text the engine cut up stays with its unsure parts, so
  // the second look reads the text whole: a row of pieces is freed piece by
  // piece until none borders a freed one.
  for (bool freed = true; freed;) {
    freed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!cover[i]) continue;
      for (std::size_t j = 0; j < lines.size() && cover[i]; ++j)
        if (!cover[j] && lines[j].width > 0 && neighbours(lines[i], lines[j])) {
          cover[i] = false;
          freed = true;
        }
    }
  }
  return cover;
}

Image cover_sure_lines(const Image& picture, const std::vector<recorder::OcrLine>& lines) {
  constexpr double kMargin = 2;
  Image rest = picture;
  const std::vector<bool> cover = lines_to_cover(lines);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!cover[i]) continue;
    const auto& line = lines[i];
    const auto box = clipped_box(picture, line, kMargin);
    if (!box) continue;
    // The colour comes from the picture as it was, so a covered neighbour
    // never decides it.
    const auto colour = surrounding_colour(picture, *box);
    for (std::uint32_t y = box->top; y < box->bottom; ++y) {
      std::uint8_t* p = rest.pixel(box->left, y);
      for (std::uint32_t x = box->left; x < box->right; ++x, p += 4) std::memcpy(p, colour.data(), 4);
    }
  }
  return rest;
}

bool of_several_shades(const Image& picture) {
  // Every fourth pixel of every fourth row tells the shares well enough.
  std::uint64_t dark = 0, all = 0;
  for (std::uint32_t y = 0; y < picture.height; y += 4)
    for (std::uint32_t x = 0; x < picture.width; x += 4) {
      const std::uint8_t* p = picture.pixel(x, y);
      const unsigned luma = (2126u * p[0] + 7152u * p[1] + 722u * p[2]) / 10000u;
      dark += luma < 96;
      ++all;
    }
  return all > 0 && dark * 4 >= all;
}

}  // namespace sarvik::redaction
