#pragma once
// Small pictures, files and steps for the export tests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/image_codec.h"
#include "export/export_records.h"

namespace sarvik::exporting::testing {

// A fine checker in blue over red and green ramps: no region of it is blank,
// and its colours tell where a pixel came from.
inline Image busy_pixels(std::uint32_t w, std::uint32_t h) {
  Image p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.rgba[(std::size_t(y) * w + x) * 4];
      px[0] = std::uint8_t(x * 255 / w);
      px[1] = std::uint8_t(y * 255 / h);
      px[2] = ((x / 4 + y / 4) % 2) ? 255 : 0;
      px[3] = 255;
    }
  return p;
}

inline std::string jpeg_of(const Image& p) { return codec::encode_jpeg(p.width, p.height, p.rgba.data(), 90).value(); }

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A step as the writers receive it: numbered `number`, at position number - 1.
inline db::StepRow export_step(std::string id, std::int32_t number, std::string action, std::string title,
                              std::string description, std::string tip, std::string picture = {}) {
  db::StepRow s;
  s.id = std::move(id);
  s.order_index = number - 1;
  s.step_number = number;
  s.action_type = std::move(action);
  s.title = std::move(title);
  s.description = std::move(description);
  s.tip = std::move(tip);
  s.screenshot_path = std::move(picture);
  return s;
}

}  // namespace sarvik::exporting::testing
