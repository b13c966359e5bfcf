#pragma once
// Text on export pictures: the system font found once per process, a
// FreeType face of it per export, and the glyph layout and blending shared by
// measuring and drawing.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/image_codec.h"
#include "core/result.h"

namespace sarvik::exporting {

// A font file to try; `family` picks a face of a collection by its family
// name, empty takes the first face.
struct FontCandidate {
  std::filesystem::path path;
  std::string family;
};

// Noto Sans CJK SC, WenQuanYi Micro Hei, then DejaVu Sans (no Chinese, but
// Latin text and digits).
std::vector<FontCandidate> default_font_candidates();

// A font's file contents and the face to use of it. The bytes are shared and
// never changed, so any number of faces may be opened on them at once.
struct FontSource {
  std::shared_ptr<const std::string> bytes;
  long face_index = 0;
};

// The first candidate whose file can be read, holds more than 4 bytes and
// parses as a font with the wanted face; none when no candidate does.
std::optional<FontSource> find_cjk_font(const std::vector<FontCandidate>& candidates = default_font_candidates());

// The process's font, looked for on the first call (concurrent first callers
// wait for that one search) and kept, also when none was found.
const std::optional<FontSource>& init_export_font();

// One FreeType face on a font source. Loading glyphs changes the face, so a
// face serves one export on one thread; each export opens its own.
class FontFace {
 public:
  static Result<FontFace> open(const FontSource& source);
  FontFace(FontFace&&) noexcept;
  FontFace& operator=(FontFace&&) noexcept;
  ~FontFace();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit FontFace(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Pixels the font's ascent-to-descent height is scaled to, per axis.
struct TextScale {
  float x = 0;
  float y = 0;
};

using Rgba = std::array<std::uint8_t, 4>;

// Width and height in whole pixels: the pen's end and the tallest glyph's
// pixel bounds, fractions cut off, negatives 0, too large the maximum. An
// empty text and one without any glyph outline (spaces) are 0 high.
std::pair<std::uint32_t, std::uint32_t> measure_text(TextScale scale, FontFace& font, std::string_view text);

// Draws UTF-8 `text` with the top of the font's ascent at `y` and the pen
// starting at `x`; pixels outside the picture are skipped.
void draw_text_on_image(Image& picture, Rgba colour, std::int32_t x, std::int32_t y, TextScale scale, FontFace& font,
                        std::string_view text);

// One pixel covered to `coverage` (0 to 1) by `colour`: each channel becomes
// (1 - c) * old + c * colour, clamped to 0..255 and cut, not rounded; a
// channel equal to the colour's stays exactly as it is.
void blend_coverage(std::uint8_t* pixel, Rgba colour, float coverage);

}  // namespace sarvik::exporting
