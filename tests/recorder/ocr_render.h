#pragma once
// Pictures of known text for the recognition tests and the benchmark: lines
// drawn with the installed Noto Sans CJK font through Pango and Cairo, no
// display needed.

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace sarvik::recorder::testing {

struct TextLineSpec {
  std::string text;
  int x = 0;
  int y = 0;
  int pixel_size = 20;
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

// Black text on white, opaque.
inline TextPicture render_text_lines(std::uint32_t width, std::uint32_t height,
                                     const std::vector<TextLineSpec>& specs) {
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(width), int(height)), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  TextPicture out;
  for (const auto& spec : specs) {
    std::unique_ptr<PangoLayout, decltype(&g_object_unref)> layout(pango_cairo_create_layout(cr.get()), g_object_unref);
    std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)> font(
        pango_font_description_from_string("Noto Sans CJK SC"), pango_font_description_free);
    pango_font_description_set_absolute_size(font.get(), spec.pixel_size * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), spec.text.c_str(), int(spec.text.size()));
    cairo_move_to(cr.get(), spec.x, spec.y);
    pango_cairo_show_layout(cr.get(), layout.get());
    PangoRectangle ink;
    pango_layout_get_pixel_extents(layout.get(), &ink, nullptr);
    out.lines.push_back(DrawnLine{spec.text, spec.x + ink.x, spec.y + ink.y, ink.width, ink.height});
  }
  cairo_surface_flush(surface.get());
  out.image = platform::Image(width, height);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      // Cairo keeps a pixel as one native-endian 32-bit word, 0x00RRGGBB.
      std::uint32_t word;
      __builtin_memcpy(&word, data + std::size_t(y) * stride + x * 4, 4);
      std::uint8_t* p = out.image.pixel(x, y);
      p[0] = std::uint8_t(word >> 16);
      p[1] = std::uint8_t(word >> 8);
      p[2] = std::uint8_t(word);
      p[3] = 255;
    }
  return out;
}

}  // namespace sarvik::recorder::testing
