#include "recorder/pictures/screenshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

#include "core/image_codec.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "db/screenshot_store.h"
#include "recorder/apps/process_identity.h"

namespace sarvik::recorder {

namespace fs = std::filesystem;
using platform::WindowId;

namespace {

// The largest picture buffer a window print or a composite may take.
constexpr std::uint64_t kMaxImageBytes = 0x7FFFFFFF;

std::string facility_error(const platform::Platform& platform, std::string_view what) {
  return platform.screen->facility_name() + ": " + std::string(what);
}

struct KeptWindow {
  WindowId id;
  PixelRect rect;
};

// The target family's visible windows with a usable rectangle, topmost first.
std::vector<KeptWindow> target_windows(const platform::Platform& platform, const std::vector<std::string>& family) {
  std::vector<KeptWindow> kept;
  for (WindowId w : platform.windows->top_level_windows()) {
    if (!platform.windows->is_visible(w)) continue;
    auto pid = platform.windows->window_pid(w);
    if (!pid) continue;
    auto name = process_name_of_pid(platform, *pid);
    if (!name) continue;
    const bool member = std::any_of(family.begin(), family.end(),
                                    [&](const std::string& m) { return equals_ignore_ascii_case(*name, m); });
    if (!member) continue;
    auto rect = platform.windows->window_rect(w);
    if (!rect || rect->width <= 0 || rect->height <= 0) continue;
    kept.push_back(KeptWindow{w, *rect});
  }
  return kept;
}

bool is_red(const std::uint8_t* p) { return p[0] >= 181 && p[1] <= 79 && p[2] <= 79; }
bool is_dark(const std::uint8_t* p) { return int(p[0]) + p[1] + p[2] < 180; }

bool is_watermark_row(const Image& image, std::uint32_t y) {
  std::uint32_t samples = 0, red = 0, dark = 0;
  for (std::uint32_t x = 0; x < image.width; x += 8) {
    const std::uint8_t* p = image.pixel(x, y);
    ++samples;
    if (is_red(p))
      ++red;
    else if (is_dark(p))
      ++dark;
  }
  if (red < 6 || red >= samples) return false;
  return double(dark) / double(samples - red) > 0.4;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= std::size_t(n);
  }
  return true;
}

}  // namespace

Result<ScreenFrame> capture_cursor_monitor(const platform::Platform& platform) {
  SARVIK_ASSIGN_OR_RETURN(auto frame, capture_cursor_monitor_pixels(platform));
  ScreenFrame out;
  frame.copy_to(out);
  return out;
}

Result<CapturedFrame> capture_cursor_monitor_pixels(const platform::Platform& platform) {
  auto monitors = platform.screen->monitors();
  if (!monitors) return error(facility_error(platform, "failed to enumerate monitors: " + monitors.error()));
  if (monitors->empty()) return error(facility_error(platform, "no monitor found"));
  const platform::Point cursor = platform.screen->cursor_position().value_or(platform::Point{0, 0});
  const platform::Monitor* chosen = nullptr;
  for (const auto& m : *monitors) {
    if (cursor.x >= m.x && std::int64_t(cursor.x) < std::int64_t(m.x) + m.width && cursor.y >= m.y &&
        std::int64_t(cursor.y) < std::int64_t(m.y) + m.height) {
      chosen = &m;
      break;
    }
  }
  if (!chosen) {
    auto primary = std::find_if(monitors->begin(), monitors->end(), [](const auto& m) { return m.primary; });
    chosen = primary != monitors->end() ? &*primary : &monitors->front();
  }
  auto pixels = platform.screen->capture_monitor_pixels(*chosen);
  if (!pixels) return error(facility_error(platform, "failed to capture image: " + pixels.error()));
  return CapturedFrame{std::move(*pixels), chosen->x, chosen->y};
}

Result<Image> print_window_to_image(const platform::Platform& platform, WindowId window) {
  auto rect = platform.windows->window_rect(window);
  if (!rect) return error("print_window_to_image: GetWindowRect failed");
  const std::int64_t width = rect->width, height = rect->height;
  if (width < 1 || height < 1 || std::uint64_t(width) * std::uint64_t(height) * 4 > kMaxImageBytes)
    return error("print_window_to_image: invalid size " + std::to_string(width) + "x" + std::to_string(height));
  auto image = platform.screen->print_window(window);
  if (!image) return image;
  if (image->width == 0 || image->height == 0 || image->rgba.size() < image->stride() * image->height)
    return error("print_window_to_image: invalid image dimensions");
  return image;
}

void composite_over(Image& canvas, const Image& top, std::int64_t dx, std::int64_t dy) {
  const std::int64_t x0 = std::max<std::int64_t>(dx, 0), y0 = std::max<std::int64_t>(dy, 0);
  const std::int64_t x1 = std::min<std::int64_t>(dx + top.width, canvas.width);
  const std::int64_t y1 = std::min<std::int64_t>(dy + top.height, canvas.height);
  for (std::int64_t y = y0; y < y1; ++y) {
    const std::uint8_t* src = top.pixel(std::uint32_t(x0 - dx), std::uint32_t(y - dy));
    std::uint8_t* dst = canvas.pixel(std::uint32_t(x0), std::uint32_t(y));
    for (std::int64_t x = x0; x < x1; ++x, src += 4, dst += 4) {
      const std::uint8_t alpha = src[3];
      if (alpha == 0) continue;
      if (alpha == 255) {
        std::memcpy(dst, src, 4);
        continue;
      }
      const float a = alpha / 255.0f, b = dst[3] / 255.0f;
      const float out_a = a + b - a * b;
      for (int c = 0; c < 3; ++c) {
        const float colour = (src[c] / 255.0f * a + dst[c] / 255.0f * b * (1 - a)) / out_a;
        dst[c] = std::uint8_t(std::clamp(colour * 255.0f, 0.0f, 255.0f));
      }
      dst[3] = std::uint8_t(std::clamp(out_a * 255.0f, 0.0f, 255.0f));
    }
  }
}

Result<ScreenFrame> capture_target_window_composite(const platform::Platform& platform, std::string_view target) {
  const auto kept = target_windows(platform, process_family(target));
  const std::string name(target);
  if (kept.empty()) return error("capture_target_window_composite: no visible window for " + name);

  const KeptWindow* main = nullptr;
  std::uint64_t main_area = 0;
  for (const auto& w : kept) {
    const std::int64_t width = w.rect.width, height = w.rect.height;
    if (width < 200 || height < 100) continue;
    const std::uint64_t area = std::uint64_t(width) * std::uint64_t(height);
    // Strictly larger only: on a tie the window higher in the stack stays.
    if (!main || area > main_area) main = &w, main_area = area;
  }
  if (!main) return error("capture_target_window_composite: no main window for " + name);

  // The union of the windows, in 64 bits: windows far apart can span more
  // than a 32-bit width.
  std::int64_t left = kept.front().rect.x, top = kept.front().rect.y;
  std::int64_t right = kept.front().rect.right(), bottom = kept.front().rect.bottom();
  for (const auto& w : kept) {
    left = std::min<std::int64_t>(left, w.rect.x);
    top = std::min<std::int64_t>(top, w.rect.y);
    right = std::max(right, w.rect.right());
    bottom = std::max(bottom, w.rect.bottom());
  }
  const std::int64_t width = right - left, height = bottom - top;
  // Windows spread over an absurd area would otherwise ask for gigabytes.
  if (std::uint64_t(width) * std::uint64_t(height) * 4 > kMaxImageBytes)
    return error("capture_target_window_composite: windows span " + std::to_string(width) + "x" +
                 std::to_string(height));
  Image canvas{std::uint32_t(width), std::uint32_t(height)};

  auto main_image = print_window_to_image(platform, main->id);
  if (!main_image) return std::move(main_image).take_error();
  composite_over(canvas, *main_image, main->rect.x - left, main->rect.y - top);
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (&*it == main) continue;
    auto image = print_window_to_image(platform, it->id);
    if (!image) continue;
    composite_over(canvas, *image, it->rect.x - left, it->rect.y - top);
  }
  return ScreenFrame{std::move(canvas), std::int32_t(left), std::int32_t(top)};
}

std::uint32_t crop_watermark(Image& image) {
  if (image.width == 0 || image.height == 0) return 0;
  const std::uint32_t scan = std::min<std::uint32_t>(image.height, 100);
  std::optional<std::uint32_t> first;
  std::uint32_t last = 0;
  for (std::uint32_t y = 0; y < scan; ++y) {
    if (is_watermark_row(image, y)) {
      if (!first) first = y;
      last = y;
    } else if (first) {
      break;
    }
  }
  if (!first) return 0;
  const std::uint32_t cut = std::min(last + 1, image.height - 1);
  if (cut == 0 || cut >= image.height) return 0;
  image.rgba.erase(image.rgba.begin(), image.rgba.begin() + std::ptrdiff_t(cut * image.stride()));
  image.height -= cut;
  std::cerr << "[crop_watermark] cropped top " << cut << "px (watermark rows " << *first << "-" << last << ")\n";
  return cut;
}

std::optional<PixelRect> diff_region(const Image& before, const Image& after, std::uint8_t threshold,
                                     std::uint32_t top_margin) {
  if (before.width != after.width || before.height != after.height || before.width == 0 || before.height == 0)
    return std::nullopt;
  const std::uint32_t w = before.width, h = before.height;
  const std::uint32_t start = std::min(h, top_margin);
  const std::uint64_t columns = (w + 3) / 4, rows = (h - start + 3) / 4;
  const std::uint64_t samples = columns * rows;
  std::uint64_t count = 0;
  std::uint32_t min_x = w, min_y = h, max_x = 0, max_y = 0;
  for (std::uint32_t y = start; y < h; y += 4) {
    for (std::uint32_t x = 0; x < w; x += 4) {
      const std::uint8_t* a = before.pixel(x, y);
      const std::uint8_t* b = after.pixel(x, y);
      bool differs = false;
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > threshold) differs = true;
      if (!differs) continue;
      ++count;
      min_x = std::min(min_x, x), max_x = std::max(max_x, x);
      min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    }
  }
  if (count == 0 || samples == 0) return std::nullopt;
  const double ratio = double(count) / double(samples);
  if (ratio < 0.0004 || ratio > 0.85) return std::nullopt;
  const std::int64_t x0 = std::max<std::int64_t>(std::int64_t(min_x) - 12, 0);
  const std::int64_t y0 = std::max<std::int64_t>(std::int64_t(min_y) - 12, 0);
  const std::int64_t x1 = std::min<std::int64_t>(w, std::int64_t(max_x) + 16);
  const std::int64_t y1 = std::min<std::int64_t>(h, std::int64_t(max_y) + 16);
  if (y1 - y0 < 16 || x1 - x0 < 24) return std::nullopt;
  return PixelRect{std::int32_t(x0), std::int32_t(y0), std::int32_t(x1 - x0), std::int32_t(y1 - y0)};
}

CenteredCrop centered_crop_rect(std::int32_t center_x, std::int32_t center_y, std::int32_t want_w, std::int32_t want_h,
                                std::int32_t image_w, std::int32_t image_h, std::int32_t min_w, std::int32_t min_h) {
  if (image_w <= 0 || image_h <= 0)
    return CenteredCrop{center_x, center_y, want_w < 2 ? 1 : want_w, want_h < 2 ? 1 : want_h};
  auto size = [](std::int32_t want, std::int32_t min, std::int32_t limit) {
    std::int32_t s = std::max(want, min);
    if (s < 2) s = 1;
    return std::min(s, limit);
  };
  auto centre = [](std::int32_t c, std::int32_t size, std::int32_t limit) {
    std::int64_t left = std::int64_t(c) - size / 2;
    if (left < 0) left = 0;
    left = std::min<std::int64_t>(left, std::int64_t(limit) - size);
    return std::int32_t(left + size / 2);
  };
  const std::int32_t width = size(want_w, min_w, image_w), height = size(want_h, min_h, image_h);
  return CenteredCrop{centre(center_x, width, image_w), centre(center_y, height, image_h), width, height};
}

Result<std::string> encode_jpeg(const Image& image) {
  if (image.rgba.size() < image.stride() * image.height) return error("JPEG encode: picture buffer too short");
  return codec::encode_jpeg(image.width, image.height, image.rgba.data(), kJpegQuality);
}

Result<void> write_jpeg(const Image& image, const fs::path& path) {
  SARVIK_ASSIGN_OR_RETURN(std::string bytes, encode_jpeg(image));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return error(std::string("write JPEG: ") + std::strerror(errno));
  if (!write_all(fd.get(), bytes.data(), bytes.size()))
    return error(std::string("write JPEG: ") + std::strerror(errno));
  if (::close(fd.release()) != 0) return error(std::string("write JPEG: ") + std::strerror(errno));
  return {};
}

namespace {

// Rewrites the log as its newest whole lines, so that `incoming` more bytes
// keep it under the limit. Written beside it and renamed over it, so a reader
// never sees a half-trimmed file.
void trim_ocr_log(const fs::path& log, int fd, std::uint64_t size, std::size_t incoming) {
  constexpr std::uint64_t kKeepBytes = kOcrLogLimitBytes / 4 * 3;
  const std::uint64_t keep = incoming >= kKeepBytes ? 0 : std::min<std::uint64_t>(size, kKeepBytes - incoming);
  std::string tail(keep, '\0');
  std::size_t got = 0;
  while (got < keep) {
    const ssize_t n = ::pread(fd, tail.data() + got, keep - got, off_t(size - keep + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  tail.resize(got);
  // Start on a whole line: the first one may have been cut.
  if (keep < size) {
    const auto first_end = tail.find('\n');
    tail.erase(0, first_end == std::string::npos ? tail.size() : first_end + 1);
  }
  const fs::path trimmed = fs::path(log).concat(".trim");
  UniqueFd out(::open(trimmed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) return;
  if (!write_all(out.get(), tail.data(), tail.size()) || ::close(out.release()) != 0 ||
      ::rename(trimmed.c_str(), log.c_str()) != 0)
    (void)::unlink(trimmed.c_str());
}

std::mutex& ocr_log_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void ocr_log(std::string_view message) {
  const fs::path dir = paths::temp_dir();
  (void)paths::ensure_private_dir(dir);
  const std::int64_t now = unix_ms();
  std::string line = "[";
  line.append(std::to_string(now < 0 ? 0 : now / 1000)).append("] ").append(message).push_back('\n');
  const fs::path log = dir / "sarvik_ocr.log";
  // One writer at a time, so lines never interleave and a trim never drops a
  // line another thread is appending.
  std::lock_guard<std::mutex> held(ocr_log_mutex());
  UniqueFd fd(::open(log.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && std::uint64_t(st.st_size) + line.size() > kOcrLogLimitBytes) {
    trim_ocr_log(log, fd.get(), std::uint64_t(st.st_size), line.size());
    fd.reset(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return;
  }
  (void)!::write(fd.get(), line.data(), line.size());
}

std::string private_text_summary(std::string_view raw) {
  const std::string text = utf8::repair(raw);
  bool letters = false, digits = false, han = false, spaces = false, other = false;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size(); ++chars) {
    const char32_t c = utf8::next_char(text, pos);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      letters = true;
    else if (c >= '0' && c <= '9')
      digits = true;
    else if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2FA1F))
      han = true;
    else if (utf8::is_white_space(c))
      spaces = true;
    else
      other = true;
  }
  std::string out = "<" + std::to_string(chars) + " chars";
  const char* sep = ": ";
  const auto add = [&](bool present, const char* kind) {
    if (!present) return;
    out.append(sep).append(kind);
    sep = ", ";
  };
  add(letters, "letters");
  add(digits, "digits");
  add(han, "han");
  add(spaces, "spaces");
  add(other, "other");
  return out + ">";
}

}  // namespace sarvik::recorder
