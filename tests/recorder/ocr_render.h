#pragma once
// Pictures of known text for the recognition tests and the benchmark: lines
// drawn with the installed Noto Sans CJK font through FreeType and Cairo. The
// font file is opened directly, so no display and no font-discovery threads
// are involved.

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/png.h"
#include "platform/types.h"

namespace sarvik::recorder::testing {

inline constexpr const char* kCjkFontFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline constexpr const char* kCjkBoldFontFile = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";
inline constexpr int kSimplifiedChineseFace = 2;  // "Noto Sans CJK SC" in the collection

struct TextLineSpec {
  std::string text;
  int x = 0;
  int y = 0;  // top of the ink
  int pixel_size = 20;
  bool bold = false;
};

// Where a drawn line's ink ended up.
struct DrawnLine {
  std::string text;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct TextPicture {
  platform::Image image;
  std::vector<DrawnLine> lines;
};

// A Cairo font face over a FreeType face; the FreeType objects are released
// when Cairo lets go of the face, which may be after the caller did.
inline std::unique_ptr<cairo_font_face_t, decltype(&cairo_font_face_destroy)> cjk_font_face(
    const char* file = kCjkFontFile) {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) throw std::runtime_error("FreeType did not start");
  if (FT_New_Face(library, file, kSimplifiedChineseFace, &face) != 0) {
    FT_Done_FreeType(library);
    throw std::runtime_error(std::string("cannot open ") + file);
  }
  cairo_font_face_t* font = cairo_ft_font_face_create_for_ft_face(face, 0);
  static cairo_user_data_key_t key;
  struct Owned {
    FT_Library library;
    FT_Face face;
  };
  cairo_font_face_set_user_data(font, &key, new Owned{library, face}, [](void* p) {
    auto* owned = static_cast<Owned*>(p);
    FT_Done_Face(owned->face);
    FT_Done_FreeType(owned->library);
    delete owned;
  });
  return {font, cairo_font_face_destroy};
}

// Black text on white, opaque.
inline TextPicture render_text_lines(std::uint32_t width, std::uint32_t height,
                                     const std::vector<TextLineSpec>& specs) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height)), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  auto font = cjk_font_face();
  auto bold = cjk_font_face(kCjkBoldFontFile);
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  TextPicture out;
  for (const auto& spec : specs) {
    cairo_set_font_face(cr.get(), spec.bold ? bold.get() : font.get());
    cairo_set_font_size(cr.get(), spec.pixel_size);
    cairo_text_extents_t ink;
    cairo_text_extents(cr.get(), spec.text.c_str(), &ink);
    // Place the ink's top-left corner at (x, y).
    cairo_move_to(cr.get(), spec.x - ink.x_bearing, spec.y - ink.y_bearing);
    cairo_show_text(cr.get(), spec.text.c_str());
    out.lines.push_back(DrawnLine{spec.text, spec.x, spec.y, int(ink.width + 0.5), int(ink.height + 0.5)});
  }
  cairo_surface_flush(surface.get());
  out.image = platform::Image(width, height);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Cairo keeps a pixel as one native-endian 32-bit word, 0x00RRGGBB.
      std::uint32_t word;
      std::memcpy(&word, data + std::size_t(y) * stride + std::size_t(x) * 4, 4);
      std::uint8_t* p = out.image.pixel(x, y);
      p[0] = std::uint8_t(word >> 16);
      p[1] = std::uint8_t(word >> 8);
      p[2] = std::uint8_t(word);
      p[3] = 255;
    }
  return out;
}

// Writes the picture as a PNG file; false when it can't.
inline bool write_png_file(const std::filesystem::path& path, const platform::Image& image) {
  auto bytes = png::encode_rgba(image.width, image.height, image.rgba.data());
  if (!bytes) return false;
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  return file && std::fwrite(bytes->data(), 1, bytes->size(), file.get()) == bytes->size();
}

}  // namespace sarvik::recorder::testing
