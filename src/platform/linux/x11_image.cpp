#include "platform/linux/x11_image.h"

#include <X11/Xutil.h>

#include <bit>
#include <cstring>

namespace sarvik::platform::x11 {

namespace {

std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  return std::uint8_t(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

Image to_rgba(const XImage& image, bool keep_alpha) {
  Image out;
  to_rgba(image, keep_alpha, out);
  return out;
}

void to_rgba(const XImage& image, bool keep_alpha, Image& out) {
  out.width = std::uint32_t(image.width);
  out.height = std::uint32_t(image.height);
  // Every byte is written below, so a reused buffer needs no clearing.
  out.rgba.resize(out.stride() * out.height);
  const bool bgrx = image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xff0000 &&
                    image.green_mask == 0xff00 && image.blue_mask == 0xff;
  if (bgrx) {
    // The usual TrueColor layout: bytes blue, green, red, unused or alpha.
    for (int y = 0; y < image.height; ++y) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(image.data) + std::size_t(y) * image.bytes_per_line;
      std::uint8_t* o = out.pixel(0, std::uint32_t(y));
      for (int x = 0; x < image.width; ++x, in += 4, o += 4) {
        o[0] = in[2];
        o[1] = in[1];
        o[2] = in[0];
        o[3] = keep_alpha ? in[3] : 255;
      }
    }
    return;
  }
  // Any other visual: slow but correct.
  auto& mutable_image = const_cast<XImage&>(image);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const unsigned long p = XGetPixel(&mutable_image, x, y);
      std::uint8_t* o = out.pixel(std::uint32_t(x), std::uint32_t(y));
      o[0] = channel(p, image.red_mask);
      o[1] = channel(p, image.green_mask);
      o[2] = channel(p, image.blue_mask);
      o[3] = 255;
    }
  }
}

void blit(Image& dst, const Image& src, std::uint32_t x, std::uint32_t y) {
  for (std::uint32_t row = 0; row < src.height; ++row)
    std::memcpy(dst.pixel(x, y + row), src.pixel(0, row), src.stride());
}

}  // namespace sarvik::platform::x11
