#include "export/long_image.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "core/cores.h"
#include "core/guard.h"
#include "core/http_client.h"
#include "core/image_codec.h"
#include "core/png.h"
#include "core/png_strips.h"
#include "core/resample.h"
#include "export/pdf.h"
#include "export/pending_file.h"
#include "export/step_picture.h"

namespace sarvik::exporting {

std::size_t long_image_threads(std::size_t items) {
  return std::clamp<std::size_t>(usable_cores(), 1, std::max<std::size_t>(1, items));
}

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

struct CheckedPicture {
  std::uint32_t width, height;
  bool opaque;
};

// A picture's size, when it decodes. A JPEG has no alpha and decodes at an
// eighth of its size, which reads every byte of it but leaves out most of
// the work; a PNG is decoded whole to see whether it is opaque.
std::optional<CheckedPicture> check_picture(std::string_view bytes) {
  if (const auto size = codec::read_picture_size(bytes); size && codec::decode_jpeg_scaled(bytes, 1))
    return CheckedPicture{size->width, size->height, true};
  const auto picture = codec::decode_image(bytes, &http::cancel_requested);
  if (!picture) return std::nullopt;
  bool opaque = true;
  for (std::size_t i = 3; i < picture->rgba.size() && opaque; i += 4) opaque = picture->rgba[i] == 255;
  return CheckedPicture{picture->width, picture->height, opaque};
}

Result<void> write_rows(codec::RgbaRowWriter& rows, const Image& picture) {
  for (std::uint32_t y = 0; y < picture.height; ++y)
    if (auto r = rows.write_row(picture.rgba.data() + std::size_t(y) * picture.width * 4); !r) return r;
  return {};
}

// One block's rows as they stand in the canvas: the gap above it, its band
// and its picture scaled to the canvas width.
Result<Image> render_block(std::uint32_t w, const LongImageBlock& block, const db::StepRow& step, const CropSet& crop,
                           FontFace* font) {
  // The picture was read in the first pass; one that went away since cannot
  // fill its block.
  const auto bytes = export_step_picture_bytes(step, crop);
  auto picture = bytes ? codec::decode_image(*bytes, &http::cancel_requested) : Result<Image>(error("file missing"));
  if (http::cancel_requested) return error(kExportEndedText);
  if (!picture)
    return error("the screenshot of step " + std::to_string(step.step_number) +
                 " changed during the export: " + picture.error());
  const std::size_t stride = std::size_t(w) * 4;
  Image out{w, std::uint32_t(kLongImageGap + block.height),
            std::vector<std::uint8_t>(stride * (kLongImageGap + block.height), 255)};
  const Image band = render_band(w, step, font);
  std::copy(band.rgba.begin(), band.rgba.end(), out.rgba.begin() + std::ptrdiff_t(stride * kLongImageGap));
  codec::RowResampler scaled(picture->rgba.data(), picture->width, picture->height, w,
                             std::uint32_t(block.picture_height));
  std::uint8_t* row = out.rgba.data() + stride * (kLongImageGap + kLongImageBandHeight);
  for (std::uint64_t y = 0; y < block.picture_height; ++y, row += stride) {
    if (y % 64 == 0 && http::cancel_requested) return error(kExportEndedText);
    scaled.next_row(row);
  }
  return out;
}

// What the workers hand to the writing thread for one block: its rows, or
// for a PNG its rows already compressed.
struct BlockOutput {
  Image pixels;
  png::Strip strip;
};

// Renders the blocks (and compresses them for a PNG) on a thread per core,
// at most a few blocks ahead of the one being written, and hands them to
// `write` in canvas order on the calling thread.
class BlockPipeline {
 public:
  using Work = std::function<Result<BlockOutput>(std::size_t index, FontFace* font)>;

  BlockPipeline(std::size_t blocks, const std::optional<FontSource>& font, Work work)
      : slots_(blocks), work_(std::move(work)) {
    const std::size_t threads = long_image_threads(blocks);
    window_ = 2 * threads;
    for (std::size_t i = 0; i < threads; ++i)
      threads_.push_back(spawn_thread("long-image", [this, &font] { run(font); }));
  }
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;
  ~BlockPipeline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The next block's output, in order; the first error ends the pipeline.
  Result<BlockOutput> next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return slots_[written_].has_value(); });
    Result<BlockOutput> out = std::move(*slots_[written_]);
    slots_[written_].reset();
    ++written_;
    if (!out) stopped_ = true;
    lock.unlock();
    changed_.notify_all();
    return out;
  }

 private:
  void run(const std::optional<FontSource>& font) {
    // Each thread draws with a face of its own: glyph loading changes a face.
    std::optional<FontFace> face;
    if (font)
      if (auto opened = FontFace::open(*font)) face = std::move(opened).value();
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || taken_ >= slots_.size() || taken_ < written_ + window_; });
        if (stopped_ || taken_ >= slots_.size()) return;
        index = taken_++;
      }
      Result<BlockOutput> out = error("out of memory");
      try {
        out = work_(index, face ? &*face : nullptr);
      } catch (const std::exception& e) {
        out = error(e.what());
      } catch (...) {
        out = error("unknown error");
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[index] = std::move(out);
      }
      changed_.notify_all();
    }
  }

  std::vector<std::optional<Result<BlockOutput>>> slots_;
  Work work_;
  std::size_t window_ = 1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t taken_ = 0, written_ = 0;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

// The second pass: the header, then every block in order.
Result<void> write_canvas(codec::RgbaRowWriter* rows, png::StripWriter* strips, const LongImageLayout& layout,
                          const ExportRecording& recording, const std::vector<db::StepRow>& steps, const CropSet& crop,
                          const std::optional<FontSource>& font) {
  const std::uint32_t w = layout.width;
  // The header, the bands and the text on them are opaque: the alpha is
  // stored only when a picture has one, and otherwise costs a quarter more
  // bytes to filter and deflate.
  const png::StripPixels pixels = layout.opaque ? png::StripPixels::rgb : png::StripPixels::rgba;
  {
    std::optional<FontFace> face;
    if (font)
      if (auto opened = FontFace::open(*font)) face = std::move(opened).value();
    const Image header = render_header(w, recording, face ? &*face : nullptr);
    if (strips) {
      SARVIK_ASSIGN_OR_RETURN(const png::Strip strip,
                              png::compress_strip(header.rgba.data(), w, header.height, pixels, kLongImagePngLevel));
      SARVIK_TRY(strips->write(strip));
    } else {
      SARVIK_TRY(write_rows(*rows, header));
    }
  }
  BlockPipeline pipeline(layout.blocks.size(), font, [&](std::size_t i, FontFace* face) -> Result<BlockOutput> {
    const LongImageBlock& block = layout.blocks[i];
    SARVIK_ASSIGN_OR_RETURN(Image rendered, render_block(w, block, steps[block.step_index], crop, face));
    BlockOutput out;
    if (!strips) {
      out.pixels = std::move(rendered);
      return out;
    }
    SARVIK_ASSIGN_OR_RETURN(out.strip,
                            png::compress_strip(rendered.rgba.data(), w, rendered.height, pixels, kLongImagePngLevel));
    return out;
  });
  for (std::size_t i = 0; i < layout.blocks.size(); ++i) {
    SARVIK_ASSIGN_OR_RETURN(const BlockOutput out, pipeline.next());
    if (strips)
      SARVIK_TRY(strips->write(out.strip));
    else
      SARVIK_TRY(write_rows(*rows, out.pixels));
  }
  return strips ? strips->finish() : rows->finish();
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
    bool opaque;
  };
  // Every picture is decoded once, to know that it can be, on a thread per core.
  std::vector<std::optional<Kept>> found(steps.size());
  {
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    const auto decode = [&] {
      for (std::size_t i = next++; i < steps.size(); i = next++) {
        const auto bytes = export_step_picture_bytes(steps[i], crop);
        if (!bytes) continue;
        const auto kept = check_picture(*bytes);
        if (!kept) continue;
        std::lock_guard<std::mutex> lock(mutex);
        found[i] = Kept{i, kept->width, kept->height, kept->opaque};
      }
    };
    std::vector<std::thread> threads;
    const std::size_t count = long_image_threads(steps.size());
    for (std::size_t t = 1; t < count; ++t) threads.push_back(spawn_thread("long-image", decode));
    run_guarded(decode);
    for (std::thread& t : threads) t.join();
  }
  // The pictures a stop cut short would pass for undecodable ones.
  if (http::cancel_requested) return error(kExportEndedText);
  std::vector<Kept> kept;
  for (const auto& k : found)
    if (k) kept.push_back(*k);
  if (kept.empty()) return error(kNoPictures);
  std::uint32_t widest = 0;
  for (const Kept& k : kept) widest = std::max(widest, k.width);
  LongImageLayout layout;
  layout.width = std::clamp<std::uint32_t>(widest, 1, kLongImageMaxWidth);
  layout.opaque = std::all_of(kept.begin(), kept.end(), [](const Kept& k) { return k.opaque; });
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
  PendingFile file;
  if (auto r = file.open(output_path); !r) return saving_failed(r.error());
  if (*format == OutputFormat::png) {
    auto strips = png::StripWriter::start(file.get(), layout.width, std::uint32_t(layout.height),
                                          layout.opaque ? png::StripPixels::rgb : png::StripPixels::rgba);
    if (!strips) return saving_failed(strips.error());
    if (auto r = write_canvas(nullptr, strips->get(), layout, recording, steps, crop, font); !r)
      return http::cancel_requested ? error(kExportEndedText) : saving_failed(r.error());
  } else {
    auto rows = codec::start_jpeg_rows(file.get(), layout.width, std::uint32_t(layout.height), kJpegQuality);
    if (!rows) return saving_failed(rows.error());
    if (auto r = write_canvas(rows->get(), nullptr, layout, recording, steps, crop, font); !r)
      return http::cancel_requested ? error(kExportEndedText) : saving_failed(r.error());
  }
  if (auto r = file.commit(); !r) return saving_failed(r.error());
  return {};
}

Result<void> export_long_image(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                               const fs::path& output_path, const CropSet& crop) {
  return export_long_image_with_font(recording, steps, output_path, crop, init_export_font());
}

}  // namespace sarvik::exporting
