#include "export/text_draw.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_BBOX_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <limits>

#include "ai/screenshot_prep.h"
#include "core/utf8.h"

namespace sarvik::exporting {

struct FontFace::Impl {
  std::shared_ptr<const std::string> bytes;  // FreeType reads the face from them
  FT_Library library = nullptr;
  FT_Face face = nullptr;

  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
};

namespace {

std::string freetype_text(FT_Error e) {
  const char* s = FT_Error_String(e);
  return s ? s : "FreeType error " + std::to_string(e);
}

// A library and a face of `bytes`; the face is null when it does not parse.
std::unique_ptr<FontFace::Impl> open_face(std::shared_ptr<const std::string> bytes, long index, FT_Error* failure) {
  auto impl = std::make_unique<FontFace::Impl>();
  impl->bytes = std::move(bytes);
  *failure = FT_Init_FreeType(&impl->library);
  if (*failure) return impl;
  *failure = FT_New_Memory_Face(impl->library, reinterpret_cast<const FT_Byte*>(impl->bytes->data()),
                                FT_Long(impl->bytes->size()), index, &impl->face);
  if (*failure) impl->face = nullptr;
  return impl;
}

// The face of `bytes` to use: the first when no family is asked for, else the
// first whose family name is `family`.
std::optional<long> face_index_of(const std::shared_ptr<const std::string>& bytes, const std::string& family) {
  FT_Error failure = 0;
  auto first = open_face(bytes, 0, &failure);
  if (!first->face) return std::nullopt;
  if (family.empty()) return 0;
  const long faces = first->face->num_faces;
  for (long i = 0; i < faces; ++i) {
    auto face = i == 0 ? std::move(first) : open_face(bytes, i, &failure);
    if (face->face && face->face->family_name && family == face->face->family_name) return i;
  }
  return std::nullopt;
}

// A glyph's outline in 26.6 pixels, y up, with the pen's origin at `origin`
// (pixels, y down from the top of the ascent), and its pixel bounds.
struct PlacedOutline {
  FT_Outline* outline;
  std::int64_t left, top, right, bottom;  // y down
};

struct Layout {
  FT_Face face;
  double fx, fy;
  double ascent;  // in font units
};

// Walks the text as the glyph layout of both measuring and drawing does and
// hands every glyph that has an outline to `on_outline`. Returns the pen's
// end in pixels and the tallest pixel bounds.
template <class OnOutline>
std::pair<double, std::int64_t> lay_out(FontFace& font, TextScale scale, std::string_view text,
                                        OnOutline&& on_outline) {
  FT_Face face = font.impl().face;
  const double a = face->ascender, d = face->descender;
  const double span = a - d;
  const double fx = span > 0 ? scale.x / span : 0, fy = span > 0 ? scale.y / span : 0;
  const double baseline = a * fy;
  double pen = 0;
  std::int64_t height = 0;
  FT_UInt previous = 0;
  bool has_previous = false;
  std::string repaired;
  if (!utf8::is_valid(text)) text = repaired = utf8::repair(text);
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::next_char(text, at);
    const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(c));
    const double origin = pen;
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &advance) == 0) pen += double(advance) * fx;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) continue;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) continue;
    if (has_previous) {
      // This glyph first, then the one before: the pair as the export has
      // always measured it. It moves only the glyphs that follow.
      FT_Vector kerning{0, 0};
      if (FT_Get_Kerning(face, glyph, previous, FT_KERNING_UNSCALED, &kerning) == 0) pen += double(kerning.x) * fx;
    }
    previous = glyph;
    has_previous = true;
    FT_Outline& outline = slot->outline;
    for (short i = 0; i < outline.n_points; ++i) {
      FT_Vector& p = outline.points[i];
      const double x = (double(p.x) * fx + origin) * 64;
      const double y = (double(p.y) * fy - baseline) * 64;
      p.x = FT_Pos(std::llround(x));
      p.y = FT_Pos(std::llround(y));
    }
    FT_BBox box;
    FT_Outline_Get_BBox(&outline, &box);
    const PlacedOutline placed{&outline, std::int64_t(std::floor(box.xMin / 64.0)),
                               -std::int64_t(std::ceil(box.yMax / 64.0)), std::int64_t(std::ceil(box.xMax / 64.0)),
                               -std::int64_t(std::floor(box.yMin / 64.0))};
    height = std::max(height, placed.bottom - placed.top);
    on_outline(placed);
  }
  return {pen, height};
}

std::uint32_t whole_pixels(double v) {
  if (!(v > 0)) return 0;
  if (v >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(v);
}

}  // namespace

std::vector<FontCandidate> default_font_candidates() {
  return {
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "Noto Sans CJK SC"},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", ""},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", ""},
  };
}

std::optional<FontSource> find_cjk_font(const std::vector<FontCandidate>& candidates) {
  for (const FontCandidate& c : candidates) {
    auto bytes = ai::read_screenshot_file(c.path.string());
    if (!bytes || bytes->size() <= 4) continue;
    auto shared = std::make_shared<const std::string>(std::move(bytes).value());
    if (auto index = face_index_of(shared, c.family)) return FontSource{std::move(shared), *index};
  }
  return std::nullopt;
}

const std::optional<FontSource>& init_export_font() {
  static const std::optional<FontSource> font = find_cjk_font();
  return font;
}

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
FontFace::~FontFace() = default;

Result<FontFace> FontFace::open(const FontSource& source) {
  if (!source.bytes) return error("no font");
  FT_Error failure = 0;
  auto impl = open_face(source.bytes, source.face_index, &failure);
  if (!impl->face) return error("open font failed: " + freetype_text(failure));
  return FontFace(std::move(impl));
}

std::pair<std::uint32_t, std::uint32_t> measure_text(TextScale scale, FontFace& font, std::string_view text) {
  const auto [pen, height] = lay_out(font, scale, text, [](const PlacedOutline&) {});
  return {whole_pixels(pen), whole_pixels(double(height))};
}

void blend_coverage(std::uint8_t* pixel, Rgba colour, float coverage) {
  for (int i = 0; i < 4; ++i) {
    // A channel the colour already has stays as it is; the float sum could
    // land a hair below it and be cut to one less (an opaque pixel would
    // lose its opacity under text).
    if (pixel[i] == colour[i]) continue;
    const float v = (1.0f - coverage) * float(pixel[i]) + coverage * float(colour[i]);
    pixel[i] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
  }
}

void draw_text_on_image(Image& picture, Rgba colour, std::int32_t x, std::int32_t y, TextScale scale, FontFace& font,
                        std::string_view text) {
  FT_Library library = font.impl().library;
  std::vector<unsigned char> coverage;
  lay_out(font, scale, text, [&](const PlacedOutline& g) {
    const std::int64_t w = g.right - g.left, h = g.bottom - g.top;
    const std::int64_t at_x = std::int64_t(x) + g.left, at_y = std::int64_t(y) + g.top;
    // Glyphs wholly outside the picture are not rendered at all.
    if (w <= 0 || h <= 0 || at_x >= picture.width || at_y >= picture.height || at_x + w <= 0 || at_y + h <= 0) return;
    coverage.assign(std::size_t(w * h), 0);
    FT_Bitmap bitmap{};
    bitmap.width = unsigned(w);
    bitmap.rows = unsigned(h);
    bitmap.pitch = int(w);
    bitmap.buffer = coverage.data();
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    bitmap.num_grays = 256;
    // The bitmap's bottom-left corner is the outline's origin.
    FT_Outline_Translate(g.outline, -FT_Pos(g.left * 64), FT_Pos(g.bottom * 64));
    if (FT_Outline_Get_Bitmap(library, g.outline, &bitmap) != 0) return;
    for (std::int64_t gy = std::max<std::int64_t>(0, -at_y); gy < h && at_y + gy < picture.height; ++gy)
      for (std::int64_t gx = std::max<std::int64_t>(0, -at_x); gx < w && at_x + gx < picture.width; ++gx) {
        const unsigned char value = coverage[std::size_t(gy * w + gx)];
        if (value == 0) continue;
        std::uint8_t* px = &picture.rgba[(std::size_t(at_y + gy) * picture.width + std::size_t(at_x + gx)) * 4];
        blend_coverage(px, colour, float(value) / 255.0f);
      }
  });
}

}  // namespace sarvik::exporting
