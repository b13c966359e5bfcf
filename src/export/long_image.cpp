#include "export/long_image.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "core/image_codec.h"
#include "core/png.h"
#include "core/resample.h"
#include "export/pending_file.h"
#include "export/step_picture.h"

namespace sarvik::exporting {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNoPictures = "该教程没有任何截图，无法导出长图";
constexpr const char* kSaveFailed = "保存长图失败: ";

constexpr Rgba kHeaderColour{0x21, 0x29, 0x36, 255};
constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kFactsColour{0x94, 0xa3, 0xb8, 255};
constexpr Rgba kBandColour{0xf8, 0xfa, 0xfc, 255};
constexpr Rgba kBandLineColour{0xe2, 0xe8, 0xf0, 255};
constexpr Rgba kDiscColour{0x63, 0x66, 0xf1, 255};
constexpr Rgba kCaptionColour{0x1e, 0x29, 0x3b, 255};

constexpr float kTitleSize = 28;
constexpr float kFactsSize = 14;
constexpr float kBandTextSize = 32;
constexpr std::int64_t kDiscCentre = 48;
constexpr std::int64_t kDiscRadius = 30;
constexpr std::int32_t kCaptionLeft = 92;

constexpr int kJpegQuality = 75;
constexpr std::uint64_t kMaxJpegRows = 65535;

enum class OutputFormat { png, jpeg };

Result<OutputFormat> format_for(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  if (ext == ".png") return OutputFormat::png;
  if (ext == ".jpg" || ext == ".jpeg") return OutputFormat::jpeg;
  if (ext.empty()) return error("the output path has no file extension (.png or .jpg)");
  return error("unsupported image format \"" + path.extension().string() + "\" (.png or .jpg)");
}

void fill(Image& picture, Rgba colour) {
  for (std::size_t i = 0; i < picture.rgba.size(); i += 4) std::copy(colour.begin(), colour.end(), &picture.rgba[i]);
}

Image filled(std::uint32_t width, std::uint32_t height, Rgba colour) {
  Image p{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
  fill(p, colour);
  return p;
}

std::int32_t to_i32(std::int64_t v) {
  return std::int32_t(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

Image render_header(std::uint32_t width, const ExportRecording& recording, FontFace* font) {
  Image header = filled(width, kLongImageHeaderHeight, kHeaderColour);
  if (font) {
    const std::string& title = recording.title.empty() ? std::string("未命名教程") : recording.title;
    draw_text_on_image(header, kWhite, 24, 28, {kTitleSize, kTitleSize}, *font, title);
    const std::string facts =
        recording.app_name + " · " + std::to_string(recording.total_steps) + " 步骤 · " + recording.created_at;
    draw_text_on_image(header, kFactsColour, 24, 58, {kFactsSize, kFactsSize}, *font, facts);
    return header;
  }
  // Without a font a plain bar stands where the title would be.
  const std::int64_t right = std::min<std::int64_t>(std::int64_t(width) - 24, 500);
  if (std::int64_t(width) - 24 > 24)
    for (std::uint32_t y = 20; y <= 49; ++y)
      for (std::int64_t x = 24; x < right; ++x)
        std::copy(kWhite.begin(), kWhite.end(), &header.rgba[(std::size_t(y) * width + std::size_t(x)) * 4]);
  return header;
}

Image render_band(std::uint32_t width, const db::StepRow& step, FontFace* font) {
  Image band = filled(width, kLongImageBandHeight, kBandColour);
  const std::size_t last_row = std::size_t(kLongImageBandHeight - 1) * width * 4;
  for (std::uint32_t x = 0; x < width; ++x)
    std::copy(kBandLineColour.begin(), kBandLineColour.end(), &band.rgba[last_row + std::size_t(x) * 4]);
  for (std::int64_t y = kDiscCentre - kDiscRadius; y <= kDiscCentre + kDiscRadius; ++y)
    for (std::int64_t x = kDiscCentre - kDiscRadius; x <= kDiscCentre + kDiscRadius && x < std::int64_t(width); ++x)
      if ((x - kDiscCentre) * (x - kDiscCentre) + (y - kDiscCentre) * (y - kDiscCentre) <= kDiscRadius * kDiscRadius)
        std::copy(kDiscColour.begin(), kDiscColour.end(), &band.rgba[(std::size_t(y) * width + std::size_t(x)) * 4]);
  if (!font) return band;
  const TextScale size{kBandTextSize, kBandTextSize};
  const std::string number = std::to_string(step.step_number);
  const auto [tw, th] = measure_text(size, *font, number);
  draw_text_on_image(band, kWhite, to_i32(kDiscCentre - std::int64_t(tw / 2)),
                     to_i32(kDiscCentre - std::int64_t(th / 2)), size, *font, number);
  const std::string_view caption = step.title.empty() ? action_label(step.action_type) : std::string_view(step.title);
  const auto caption_height = measure_text(size, *font, caption).second;
  draw_text_on_image(band, kCaptionColour, kCaptionLeft, to_i32(kDiscCentre - std::int64_t(caption_height / 2)), size,
                     *font, caption);
  return band;
}

Result<void> write_rows(codec::RgbaRowWriter& rows, const Image& picture) {
  for (std::uint32_t y = 0; y < picture.height; ++y)
    if (auto r = rows.write_row(picture.rgba.data() + std::size_t(y) * picture.width * 4); !r) return r;
  return {};
}

// The second pass: every row of the canvas in order, one block in memory.
Result<void> write_canvas(codec::RgbaRowWriter& rows, const LongImageLayout& layout, const ExportRecording& recording,
                          const std::vector<db::StepRow>& steps, const CropSet& crop, FontFace* font) {
  const std::uint32_t w = layout.width;
  if (auto r = write_rows(rows, render_header(w, recording, font)); !r) return r;
  const std::vector<std::uint8_t> white(std::size_t(w) * 4, 255);
  std::vector<std::uint8_t> row(std::size_t(w) * 4);
  for (const LongImageBlock& block : layout.blocks) {
    for (std::uint32_t i = 0; i < kLongImageGap; ++i)
      if (auto r = rows.write_row(white.data()); !r) return r;
    const db::StepRow& step = steps[block.step_index];
    if (auto r = write_rows(rows, render_band(w, step, font)); !r) return r;
    // The picture was read in the first pass; one that went away since
    // cannot fill its block.
    const auto bytes = export_step_picture_bytes(step, crop);
    auto picture = bytes ? codec::decode_image(*bytes) : Result<Image>(error("file missing"));
    if (!picture)
      return error("the screenshot of step " + std::to_string(step.step_number) +
                   " changed during the export: " + picture.error());
    codec::RowResampler scaled(picture->rgba.data(), picture->width, picture->height, w,
                               std::uint32_t(block.picture_height));
    for (std::uint64_t y = 0; y < block.picture_height; ++y) {
      scaled.next_row(row.data());
      if (auto r = rows.write_row(row.data()); !r) return r;
    }
  }
  return rows.finish();
}

}  // namespace

std::string_view action_label(std::string_view action_type) {
  struct Label {
    std::string_view type, label;
  };
  static constexpr Label kLabels[] = {
      {"click", "点击"},   {"type", "输入"},   {"input", "输入"},    {"key", "按键"},
      {"keydown", "按键"}, {"drag", "拖拽"},   {"wait", "等待"},     {"paste", "粘贴"},
      {"voice", "语音"},   {"scroll", "滚动"}, {"navigate", "导航"},
  };
  if (action_type.empty()) return "步骤";
  for (const Label& l : kLabels)
    if (l.type == action_type) return l.label;
  return action_type;
}

Result<LongImageLayout> plan_long_image(const std::vector<db::StepRow>& steps, const CropSet& crop) {
  struct Kept {
    std::size_t index;
    std::uint32_t width, height;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto bytes = export_step_picture_bytes(steps[i], crop);
    if (!bytes) continue;
    const auto picture = codec::decode_image(*bytes);
    if (!picture) continue;
    kept.push_back({i, picture->width, picture->height});
  }
  if (kept.empty()) return error(kNoPictures);
  std::uint32_t widest = 0;
  for (const Kept& k : kept) widest = std::max(widest, k.width);
  LongImageLayout layout;
  layout.width = std::clamp<std::uint32_t>(widest, 1, kLongImageMaxWidth);
  std::uint64_t y = kLongImageHeaderHeight;
  for (const Kept& k : kept) {
    std::uint64_t h = 1;
    if (k.width > 0) h = std::max<std::uint64_t>(1, std::llround(double(layout.width) * k.height / k.width));
    y += kLongImageGap;
    const LongImageBlock block{k.index, steps[k.index].step_number, y, kLongImageBandHeight + h, h};
    layout.blocks.push_back(block);
    y += block.height;
  }
  layout.height = y;
  return layout;
}

Result<void> export_long_image_with_font(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                                         const fs::path& output_path, const CropSet& crop,
                                         const std::optional<FontSource>& font) {
  auto planned = plan_long_image(steps, crop);
  if (!planned) return std::move(planned).take_error();
  const LongImageLayout& layout = *planned;
  const auto saving_failed = [](const std::string& why) { return error(kSaveFailed + why); };
  const auto format = format_for(output_path);
  if (!format) return saving_failed(format.error());
  if (*format == OutputFormat::png && layout.height > png::kMaxSide)
    return saving_failed("the image is " + std::to_string(layout.height) + " pixels high, more than a PNG can hold (" +
                         std::to_string(png::kMaxSide) + ")");
  if (*format == OutputFormat::jpeg && layout.height > kMaxJpegRows)
    return saving_failed("the image is " + std::to_string(layout.height) + " pixels high, more than a JPEG can hold (" +
                         std::to_string(kMaxJpegRows) + ")");
  // Each export has a face of its own: glyph loading changes a face.
  std::optional<FontFace> face;
  if (font)
    if (auto opened = FontFace::open(*font)) face = std::move(opened).value();
  PendingFile file;
  if (auto r = file.open(output_path); !r) return saving_failed(r.error());
  auto rows = *format == OutputFormat::png
                  ? png::start_rows(file.get(), layout.width, std::uint32_t(layout.height), kLongImagePngLevel)
                  : codec::start_jpeg_rows(file.get(), layout.width, std::uint32_t(layout.height), kJpegQuality);
  if (!rows) return saving_failed(rows.error());
  if (auto r = write_canvas(**rows, layout, recording, steps, crop, face ? &*face : nullptr); !r)
    return saving_failed(r.error());
  rows->reset();
  if (auto r = file.commit(); !r) return saving_failed(r.error());
  return {};
}

Result<void> export_long_image(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                               const fs::path& output_path, const CropSet& crop) {
  return export_long_image_with_font(recording, steps, output_path, crop, init_export_font());
}

}  // namespace sarvik::exporting
