#include "export/step_picture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "ai/screenshot_prep.h"
#include "core/image_codec.h"
#include "core/paths.h"

namespace sarvik::exporting {

namespace {

constexpr std::int64_t kMargin = 16;
constexpr std::int64_t kMinDragExtra = 100;
constexpr double kFallbackShare = 0.4;
constexpr int kJpegQuality = 85;

// Halves away from zero; every value here is far inside the 64-bit range.
std::int64_t nearest(double v) { return std::int64_t(std::round(v)); }

}  // namespace

std::optional<PictureRegion> step_crop_box(std::uint32_t image_w, std::uint32_t image_h, std::optional<std::int32_t> x,
                                           std::optional<std::int32_t> y, std::optional<std::int32_t> crop_w,
                                           std::optional<std::int32_t> crop_h, std::string_view action_type) {
  // Whole-screen actions have no place worth a detail.
  if (action_type == "nav" || action_type == "scroll" || action_type == "screenshot") return std::nullopt;
  if (!x || !y || image_w == 0 || image_h == 0) return std::nullopt;
  const std::int64_t W = image_w, H = image_h, cx = *x, cy = *y;
  std::int64_t bw = 0, bh = 0, left = 0, top = 0;
  if (crop_w && crop_h && *crop_w > 0 && *crop_h > 0) {
    const std::int64_t cw = *crop_w, ch = *crop_h;
    bw = cw + kMargin;
    bh = ch + kMargin;
    top = cy - bh / 2;
    if (action_type == "type") {
      // Typed text runs on to the right of the caret: the widening goes to the
      // left, so the right edge stays where it was.
      const std::int64_t e = nearest(double(cw) / 3.0);
      bw += e;
      left = nearest(double(cx) - double(bw) / 2.0 - double(e) / 2.0);
    } else if (action_type == "drag") {
      bh += std::max(nearest(double(ch) * 0.6), kMinDragExtra);
      top = nearest(double(cy) - double(bh) / 2.0);
      left = cx - bw / 2;
    } else {
      left = cx - bw / 2;
    }
  } else {
    if (cx < 0 || cy < 0) return std::nullopt;
    bw = nearest(double(W) * kFallbackShare);
    bh = nearest(double(H) * kFallbackShare);
    left = cx - bw / 2;
    top = cy - bh / 2;
  }
  bw = std::min(bw, W);
  if (bw < 2) bw = 1;
  bh = std::min(bh, H);
  if (bh < 2) bh = 1;
  left = left < 0 ? 0 : std::min(left, W - bw);
  top = top < 0 ? 0 : std::min(top, H - bh);
  return PictureRegion{left, top, bw, bh};
}

StepPicture render_step_image(std::string bytes, std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                              std::optional<std::int32_t> crop_w, std::optional<std::int32_t> crop_h,
                              std::string_view action_type) {
  auto decoded = codec::decode_image(bytes);
  if (!decoded) return {std::move(bytes), std::nullopt};
  const std::uint32_t W = decoded->width, H = decoded->height;
  StepPicture whole{std::move(bytes), std::pair{W, H}};
  const auto box = step_crop_box(W, H, x, y, crop_w, crop_h, action_type);
  if (!box) return whole;
  const Image region = codec::crop_pixels(*decoded, std::uint32_t(box->left), std::uint32_t(box->top),
                                          std::uint32_t(box->width), std::uint32_t(box->height));
  // A region of one colour shows nothing of the action; the whole screen may.
  if (ai::is_blank_image(region)) return whole;
  auto jpeg = codec::encode_jpeg(region.width, region.height, region.rgba.data(), kJpegQuality);
  if (!jpeg) return whole;
  return {std::move(jpeg).value(), std::pair{region.width, region.height}};
}

std::optional<std::string> read_export_picture(const std::string& path) {
  std::string bytes;
  if (!paths::read_stored_file(path, paths::kMaxStoredPictureBytes, bytes)) return std::nullopt;
  return bytes;
}

bool export_picture_readable(const std::string& path) {
  if (path.empty() || !paths::is_regular_file_inside(path, paths::app_data_dir())) return false;
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return !ec && size <= paths::kMaxStoredPictureBytes;
}

std::optional<std::string> export_step_picture_bytes(const db::StepRow& step, const CropSet& crop) {
  auto bytes = read_export_picture(step.screenshot_path);
  if (!bytes || bytes->empty()) return std::nullopt;
  if (!crop.empty() && crop.contains(step.id))
    return render_step_image(std::move(bytes).value(), step.x, step.y, step.crop_w, step.crop_h, step.action_type)
        .bytes;
  return bytes;
}

}  // namespace sarvik::exporting
