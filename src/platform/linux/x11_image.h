#pragma once

#include <X11/Xlib.h>

#include "platform/types.h"

namespace sarvik::platform::x11 {

// Converts a ZPixmap XImage to RGBA. With `keep_alpha` false (windows without
// an alpha channel) every pixel gets alpha 255.
Image to_rgba(const XImage& image, bool keep_alpha);
// The same into `out`, whose buffer is reused when it is large enough.
void to_rgba(const XImage& image, bool keep_alpha, Image& out);

// Copies `src` into `dst` at (x, y); both RGBA, `src` fully inside `dst`.
void blit(Image& dst, const Image& src, std::uint32_t x, std::uint32_t y);

}  // namespace sarvik::platform::x11
