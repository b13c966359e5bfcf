#pragma once
// Small pictures, JPEG decoding and the screenshot folder for the recorder's
// picture tests.

#include <jpeglib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/types.h"
#include "recorder/pictures/screenshot.h"
#include "recorder/recordings.h"
#include "support/screenshots.h"

namespace sarvik::recorder::testing {

using platform::Image;

inline std::array<std::uint8_t, 4> px(const Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

inline void set_px(Image& image, std::uint32_t x, std::uint32_t y, std::array<std::uint8_t, 4> c) {
  std::uint8_t* p = image.pixel(x, y);
  for (int i = 0; i < 4; ++i) p[i] = c[std::size_t(i)];
}

// Decodes JPEG bytes to RGB with alpha 255.
inline Image decode_jpeg(const std::string& bytes) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  Image out(d.output_width, d.output_height);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.pixel(0, d.output_scanline);
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// Whether every channel of two colours is within `tolerance`.
inline bool near(std::array<std::uint8_t, 4> a, std::array<std::uint8_t, 4> b, int tolerance) {
  for (std::size_t i = 0; i < 4; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  return true;
}

// Rows 0..rows-1 become a red-and-dark band that crop_watermark removes.
inline void paint_watermark(Image& image, std::uint32_t rows) {
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      const bool red = (x / 8) % 4 == 0;
      p[0] = red ? 220 : 20;
      p[1] = p[2] = red ? 30 : 20;
      p[3] = 255;
    }
}

// What a run shares with the program: a store over the test's temporary
// folder, no database file and a generation of its own.
inline RecorderShared run_shared() {
  return RecorderShared{sarvik::testing::temp_screenshot_store(), {}, std::make_shared<RecordingGeneration>(), {}};
}

// Every file in the screenshots folder; none when it does not exist.
inline std::vector<std::filesystem::path> screenshot_files() {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(sarvik::testing::screenshots_folder(), ec))
    out.push_back(e.path());
  return out;
}

}  // namespace sarvik::recorder::testing
