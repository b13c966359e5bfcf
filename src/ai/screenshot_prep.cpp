#include "ai/screenshot_prep.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "core/base64.h"
#include "core/numeric.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "core/utf8.h"

namespace sarvik::ai {
namespace {

constexpr std::int64_t kMargin = 48;
constexpr std::int64_t kMinTarget = 280;
constexpr float kImageShare = 0.9f;
constexpr float kFallbackShare = 0.4f;
constexpr std::int64_t kMinDragLengthening = 100;

}  // namespace

std::optional<std::string> read_screenshot_file(std::string_view path) {
  if (path.empty()) return std::nullopt;
  // Non-blocking open, then regular files only.
  UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string bytes;
  bytes.reserve(std::size_t(st.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    bytes.append(buffer, std::size_t(n));
  }
  return bytes;
}

std::string read_file_base64(std::string_view path) {
  std::string bytes;
  if (!paths::read_stored_file(std::string(path), paths::kMaxStoredPictureBytes, bytes)) return {};
  return base64::encode(bytes);
}

AiCrop plan_ai_crop(std::uint32_t image_w, std::uint32_t image_h, std::optional<std::int32_t> x,
                    std::optional<std::int32_t> y, std::optional<std::int32_t> crop_w,
                    std::optional<std::int32_t> crop_h, std::string_view action_type) {
  if (!x || !y) return {};
  const std::int64_t W = image_w, H = image_h, cx = *x, cy = *y;
  std::int64_t w = 0, h = 0, left = 0, top = 0;
  if (crop_w && crop_h && *crop_w > 0 && *crop_h > 0 && cx >= 0 && cy >= 0) {
    const std::int64_t cw = *crop_w, ch = *crop_h;
    const std::int64_t target_w = std::max(cw + kMargin, kMinTarget);
    const std::int64_t target_h = std::max(ch + kMargin, kMinTarget);
    // Never more than 90 % of the picture, unless the stored box is larger.
    const float scale = std::min({1.0f, std::max(kImageShare * float(W), float(cw)) / float(target_w),
                                  std::max(kImageShare * float(H), float(ch)) / float(target_h)});
    w = std::max(std::max<std::int64_t>(round_half_away_i32(float(target_w) * scale), 1), cw);
    h = std::max(std::max<std::int64_t>(round_half_away_i32(float(target_h) * scale), 1), ch);
    if (action_type == "type") {
      // Typed text runs to the right of the caret: widen, and reach further
      // left of the click than right of it.
      const std::int64_t e = round_half_away_i32(double(cw) / 3.0);
      w += e;
      left = round_half_away_i32(double(cx) - double(w) / 2.0 - double(e) / 2.0);
      top = cy - h / 2;
    } else if (action_type == "drag") {
      h += std::max<std::int64_t>(round_half_away_i32(double(ch) * 0.6), kMinDragLengthening);
      left = cx - w / 2;
      top = cy - h / 2;
    } else {
      left = cx - w / 2;
      top = cy - h / 2;
    }
  } else {
    if (cx < 0 || cy < 0) return {};
    w = std::max<std::int64_t>(round_half_away_i32(kFallbackShare * float(W)), 1);
    h = std::max<std::int64_t>(round_half_away_i32(kFallbackShare * float(H)), 1);
    left = cx - w / 2;
    top = cy - h / 2;
  }
  left = std::max<std::int64_t>(left, 0);
  top = std::max<std::int64_t>(top, 0);
  const std::int64_t width = std::min(W - left, w), height = std::min(H - top, h);
  if (width <= 0 || height <= 0) return {AiCropPlan::keep_input, {}};
  return {AiCropPlan::region, {left, top, width, height}};
}

bool is_blank_image(const Image& image) {
  const std::uint64_t W = image.width, H = image.height;
  if (W == 0 || H == 0 || image.rgba.size() < W * H * 4) return false;
  const std::uint64_t step = std::max<std::uint64_t>(1, std::uint64_t(std::floor(std::sqrt(double(W * H) / 20000.0))));
  std::uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
  for (std::uint64_t row = 0; row < H; row += step) {
    const std::uint8_t* line = image.rgba.data() + row * W * 4;
    for (std::uint64_t col = 0; col < W; col += step) {
      for (int c = 0; c < 3; ++c) {
        lo[c] = std::min(lo[c], line[col * 4 + c]);
        hi[c] = std::max(hi[c], line[col * 4 + c]);
      }
    }
  }
  for (int c = 0; c < 3; ++c) {
    if (hi[c] - lo[c] > 24) return false;
  }
  return true;
}

std::string crop_screenshot_for_ai(std::string_view image_base64, std::optional<std::int32_t> x,
                                   std::optional<std::int32_t> y, std::optional<std::int32_t> crop_w,
                                   std::optional<std::int32_t> crop_h, std::string_view action_type) {
  if (image_base64.empty()) return {};
  const std::string unchanged(image_base64);
  // Whole-screen actions: the model needs all of it, as it was.
  if (action_type == "nav" || action_type == "scroll" || action_type == "screenshot") return unchanged;
  auto bytes = base64::decode(image_base64);
  if (!bytes.ok()) return unchanged;
  auto decoded = codec::decode_image(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!decoded.ok() || decoded->width == 0 || decoded->height == 0) return unchanged;
  Image& whole = *decoded;

  const AiCrop crop = plan_ai_crop(whole.width, whole.height, x, y, crop_w, crop_h, action_type);
  if (crop.plan == AiCropPlan::keep_input) return unchanged;
  const Image* chosen = &whole;
  Image region;
  if (crop.plan == AiCropPlan::region) {
    region = codec::crop_pixels(whole, std::uint32_t(crop.box.left), std::uint32_t(crop.box.top),
                                std::uint32_t(crop.box.width), std::uint32_t(crop.box.height));
    // A blank region tells the model nothing; the whole screen may.
    if (!is_blank_image(region)) chosen = &region;
  }
  auto jpeg = codec::encode_jpeg(chosen->width, chosen->height, chosen->rgba.data(), kAiJpegQuality);
  if (!jpeg.ok()) return unchanged;
  return base64::encode(*jpeg);
}

bool is_vision_model(std::string_view model) {
  const std::string lower = utf8::to_lower(model);
  const std::string_view m = lower;
  if (m.size() >= 6 && m.starts_with("qwen3.") &&
      (m.ends_with("-plus") || m.ends_with("-flash") || m.ends_with("-max")))
    return true;
  static constexpr std::string_view kMarkers[] = {
      "gpt-4o",  "gpt-4-vision",  "gpt-4-turbo", "claude-3", "gemini", "glm-4v",         "glm-4.6v",
      "qwen-vl", "doubao-vision", "yi-vision",   "vision",   "vl",     "hunyuan-vision", "multimodal"};
  for (std::string_view marker : kMarkers) {
    if (m.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

bool provider_supports_asr(std::string_view provider_id, std::string_view base_url) {
  return provider_id == "zhipu" || provider_id == "sarvik-free" ||
         base_url.find(kZhipuApiHost) != std::string_view::npos;
}

}  // namespace sarvik::ai
