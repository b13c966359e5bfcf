#include "redaction/screenshot_mask.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "core/base64.h"
#include "core/cores.h"
#include "core/guard.h"
#include "core/image_codec.h"
#include "core/numeric.h"
#include "core/paths.h"
#include "core/png.h"
#include "core/time.h"
#include "core/utf8.h"
#include "db/screenshot_store.h"
#include "recorder/pictures/screenshot.h"
#include "redaction/private_files.h"
#include "redaction/unread_rest.h"

namespace sarvik::redaction {

namespace fs = std::filesystem;
using recorder::OcrLine;

namespace {

constexpr int kJpegQuality = 75;

// The part of a box inside the picture, as column and row bounds. Computed
// in 64 bits so that a box near the 32-bit limits never wraps around.
struct Clip {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  std::uint32_t width() const { return right - left; }
  std::uint32_t height() const { return bottom - top; }
};

std::optional<Clip> clip_to(const Image& image, const PixelRect& box) {
  const std::int64_t left = std::max<std::int64_t>(box.x, 0);
  const std::int64_t top = std::max<std::int64_t>(box.y, 0);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t(box.x) + box.width, image.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t(box.y) + box.height, image.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return Clip{std::uint32_t(left), std::uint32_t(top), std::uint32_t(right), std::uint32_t(bottom)};
}

// Division of a sum of `taps` bytes by `taps`, exact: floor(n / d) equals
// (n * ceil(2^32 / d)) >> 32 for every n below 2^32 / d, and the sums stay
// under 256 * d, so the multiply serves every d below 4096. A divide costs
// several times a multiply, and the blur divides every channel of every pass.
struct TapDivider {
  explicit TapDivider(std::uint32_t taps)
      : taps(taps), factor(taps < 4096 ? ((std::uint64_t(1) << 32) + taps - 1) / taps : 0) {}
  std::uint8_t operator()(std::uint32_t sum) const {
    return std::uint8_t(factor ? (std::uint64_t(sum) * factor) >> 32 : sum / taps);
  }
  std::uint32_t taps;
  std::uint64_t factor;
};

// The horizontal pass: each channel becomes the sum of itself and `kReach`
// neighbours on either side along the row (the edge pixel repeated past the
// ends) divided by the taps. A running sum gives exactly the plain sums.
void blur_rows(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, std::uint32_t height,
               std::uint32_t kReach) {
  const TapDivider divide(2 * kReach + 1);
  const std::size_t stride = std::size_t(width) * 4;
  const std::uint32_t last = width - 1;
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::uint8_t* src = in + r * stride;
    std::uint8_t* dst = out + r * stride;
    std::uint32_t sum[4];
    for (int c = 0; c < 4; ++c) {
      sum[c] = (kReach + 1) * src[c];
      for (std::uint32_t k = 1; k <= kReach; ++k) sum[c] += src[std::size_t(std::min(k, last)) * 4 + c];
    }
    for (std::uint32_t i = 0; i <= last; ++i) {
      std::uint8_t* q = dst + std::size_t(i) * 4;
      for (int c = 0; c < 4; ++c) q[c] = divide(sum[c]);
      const std::uint8_t* enter = src + std::size_t(std::min(i + kReach + 1, last)) * 4;
      const std::uint8_t* leave = src + std::size_t(i > kReach ? i - kReach : 0) * 4;
      for (int c = 0; c < 4; ++c) sum[c] += std::uint32_t(enter[c]) - leave[c];
    }
  }
}

// The vertical pass likewise, row by row with a running sum per column, so
// the picture is read in memory order; `sums` holds one per byte of a row.
void blur_columns(const std::uint8_t* in, std::uint8_t* out, std::uint32_t width, std::uint32_t height,
                  std::uint32_t reach, std::vector<std::uint32_t>& sums) {
  const std::int64_t kReach = reach;
  const TapDivider divide(2 * reach + 1);
  const std::size_t stride = std::size_t(width) * 4;
  const std::int64_t last = std::int64_t(height) - 1;
  const auto row = [&](std::int64_t i) { return in + std::size_t(std::clamp<std::int64_t>(i, 0, last)) * stride; };
  std::fill(sums.begin(), sums.end(), 0u);
  for (std::int64_t k = -kReach; k <= kReach; ++k) {
    const std::uint8_t* src = row(k);
    for (std::size_t j = 0; j < stride; ++j) sums[j] += src[j];
  }
  for (std::int64_t y = 0; y <= last; ++y) {
    std::uint8_t* dst = out + std::size_t(y) * stride;
    for (std::size_t j = 0; j < stride; ++j) dst[j] = divide(sums[j]);
    const std::uint8_t* enter = row(y + kReach + 1);
    const std::uint8_t* leave = row(y - kReach);
    for (std::size_t j = 0; j < stride; ++j) sums[j] += std::uint32_t(enter[j]) - leave[j];
  }
}

enum class PictureFormat { jpeg, png };

std::optional<PictureFormat> format_for(const fs::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".jpg" || ext == ".jpeg") return PictureFormat::jpeg;
  if (ext == ".png") return PictureFormat::png;
  return std::nullopt;
}

Result<std::string> encode_picture(const Image& image, PictureFormat format) {
  if (format == PictureFormat::jpeg)
    return codec::encode_jpeg(image.width, image.height, image.rgba.data(), kJpegQuality);
  return png::encode_rgba(image.width, image.height, image.rgba.data());
}

Result<std::string> encode_for(const Image& image, const fs::path& path) {
  const auto format = format_for(path);
  if (!format) return error("unsupported picture type: " + path.filename().string());
  return encode_picture(image, *format);
}

// A file name fit to be part of another: the last part of the path, or
// `fallback` when there is none or it is not valid Unicode.
std::string own_file_name(const fs::path& path, const char* fallback) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !utf8::is_valid(name)) return fallback;
  return name;
}

std::uint64_t clamp_to_epoch(std::int64_t t) { return t < 0 ? 0 : std::uint64_t(t); }

// One look at the picture on the OCR threads; the boxes come back in pixels
// of the whole picture. Only the first look is bounded in time.
Result<std::vector<OcrLine>> look_at(const platform::Platform& platform, const std::shared_ptr<const Image>& picture,
                                     const recorder::OcrPass& pass, std::optional<std::chrono::milliseconds> limit,
                                     const platform::OcrCancelCheck& cancelled) {
  auto lines = recorder::ocr_picture_on_threads(platform, picture, pass, limit, cancelled);
  if (lines && pass.crop)
    for (auto& line : *lines) {
      line.x += float(pass.crop->x);
      line.y += float(pass.crop->y);
    }
  return lines;
}

// Small screen fonts draw a full stop as a pixel or two on the baseline,
// which OCR often reads as a comma ("alice,zhang@example,com"). In a line
// that holds an address, a comma between two characters of an address is
// read as the dot it most likely is. Empty when the line holds no "@".
std::string with_address_dots(std::string_view text) {
  if (text.find('@') == std::string_view::npos) return {};
  const auto in_address = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  std::string out(text);
  for (std::size_t i = 1; i + 1 < out.size(); ++i)
    if (out[i] == ',' && in_address(out[i - 1]) && in_address(out[i + 1])) out[i] = '.';
  return out == text ? std::string() : out;
}

bool holds_finding(const Detector& detector, const RevealedTexts& revealed, const std::string& text) {
  const auto found = [&](const std::string& t) { return !detector.detect(t).empty() || revealed.shown_in(t); };
  if (found(text)) return true;
  const std::string dotted = with_address_dots(text);
  return !dotted.empty() && found(dotted);
}

struct MaskedPicture {
  Image image;
  std::uint32_t lines = 0;
};

// The grown boxes of the lines whose normalised text holds a finding, or
// the beginning of one the step's texts reveal.
std::vector<PixelRect> sensitive_boxes(const std::vector<OcrLine>& lines, const Detector& detector,
                                       const RevealedTexts& revealed) {
  std::vector<PixelRect> boxes;
  for (const auto& line : lines) {
    const std::string text = normalize_ocr_text(line.text);
    if (!text.empty() && holds_finding(detector, revealed, text)) boxes.push_back(grow_line_box(line));
  }
  return boxes;
}

void paint_boxes(Image& image, const std::vector<PixelRect>& boxes, bool block) {
  for (const PixelRect& box : boxes)
    if (block)
      fill_region_solid(image, box);
    else
      blur_text_line(image, box);
}

// The looks a picture gets for masking, shared by the scan and the export.
// First the whole picture (time-limited, colour), which finds what most
// screenshots hold; a picture in which it recognised nothing has no text for
// another look. While nothing is found, one more look in grey at what the
// first left: the lines it read surely are covered by their surroundings, so
// the engine spends itself on the unsure lines and the text the first
// threshold lost (a dark panel, a coloured card, small text), not on reading
// a text-rich screen twice. A window on a desktop of another shade gets a
// threshold for each part of the picture. Every look runs on the OCR threads, whose
// engines stay loaded; a look that `cancelled` stopped ends the masking with
// kOcrCancelledText, and a later one that failed otherwise is passed over.
Result<std::vector<PixelRect>> look_for_findings(const platform::Platform& platform,
                                                 const std::shared_ptr<const Image>& picture, const Detector& detector,
                                                 const RevealedTexts& revealed, std::chrono::milliseconds ocr_limit,
                                                 const platform::OcrCancelCheck& cancelled, bool& sure) {
  sure = true;
  SARVIK_ASSIGN_OR_RETURN(const auto first, look_at(platform, picture, {}, ocr_limit, cancelled));
  if (first.empty()) return std::vector<PixelRect>();
  std::vector<PixelRect> boxes = sensitive_boxes(first, detector, revealed);
  if (boxes.empty()) {
    const auto rest = std::make_shared<const Image>(cover_sure_lines(*picture, first));
    const int variant = of_several_shades(*picture) ? recorder::kVariantUnevenGrey : recorder::kVariantGrey;
    auto lines = look_at(platform, rest, {std::nullopt, variant}, std::nullopt, cancelled);
    if (!lines && lines.error() == platform::kOcrCancelledText) return std::move(lines).take_error();
    if (lines)
      boxes = sensitive_boxes(*lines, detector, revealed);
    else
      sure = false;
  }
  return boxes;
}

// `sure` tells whether the findings may be kept: a second look that failed
// found nothing surely.
Result<std::optional<MaskedPicture>> recognise_and_mask(const platform::Platform& platform, const fs::path& path,
                                                        const Detector& detector, const RevealedTexts& revealed,
                                                        bool block, std::chrono::milliseconds ocr_limit,
                                                        const platform::OcrCancelCheck& cancelled, KnownFindings* known,
                                                        bool& sure) {
  sure = true;
  auto bytes = files::read_file(path);
  if (!bytes) return error("read screenshot failed: " + bytes.error());
  // The findings on the picture depend on what its step's texts reveal too.
  std::string digest = known ? picture_digest(*bytes) : std::string();
  if (known && !revealed.empty()) digest = hex_digest(digest + " " + revealed.key());
  std::optional<std::vector<PixelRect>> boxes;
  if (known) boxes = known->find(digest);
  // A picture known clean is not even decoded.
  if (boxes && boxes->empty()) return std::optional<MaskedPicture>();
  auto decoded = recorder::decode_picture(*bytes);
  if (!decoded) return error("read screenshot failed: " + decoded.error());
  const auto picture = std::make_shared<const Image>(std::move(*decoded));
  if (!boxes) {
    SARVIK_ASSIGN_OR_RETURN(boxes,
                            look_for_findings(platform, picture, detector, revealed, ocr_limit, cancelled, sure));
    // Unsure findings are looked for again next time.
    if (known && sure) known->learn(digest, *boxes);
  }
  if (boxes->empty()) return std::optional<MaskedPicture>();
  Image image = *picture;
  paint_boxes(image, *boxes, block);
  return std::optional<MaskedPicture>(MaskedPicture{std::move(image), std::uint32_t(boxes->size())});
}

// The kept copy under the name `copy` in the run's own folder: a link, so the
// copy a later export replaces meanwhile stays readable to this one's writer.
Result<void> give_kept_copy(const fs::path& kept, const fs::path& copy) {
  const fs::path dir = copy.parent_path();
  // Mostly the run's fresh folder for the one picture, in a folder that is.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) SARVIK_TRY(paths::ensure_private_dir(dir));
  if (::link(kept.c_str(), copy.c_str()) == 0) return {};
  if (errno == EEXIST) {
    std::error_code ec;
    fs::remove(copy, ec);
    if (::link(kept.c_str(), copy.c_str()) == 0) return {};
  }
  // Another file system: the bytes themselves.
  SARVIK_ASSIGN_OR_RETURN(const std::string bytes, files::read_file(kept, /*follow_links=*/false));
  return files::replace_file(copy, bytes);
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

Result<Image> read_picture(const fs::path& path) {
  auto bytes = files::read_file(path);
  if (!bytes) return error("open image failed: " + bytes.error());
  auto image = recorder::decode_picture(*bytes);
  if (!image) return error("open image failed: " + image.error());
  return image;
}

Result<void> save_masked_in_place(const db::ScreenshotStore& store, const fs::path& path, const Image& masked,
                                  std::string_view save_failed) {
  const std::string failed(save_failed);
  const auto format = format_for(path);
  if (!format) return error(failed + "unsupported picture type: " + path.filename().string());
  if (!store.holds(path)) return error(failed + "not a screenshot file: " + path.string());
  const fs::path backups = store.backup_folder();
  if (auto made = paths::ensure_private_dir(backups); !made)
    return error("create redact backup dir failed: " + made.error());
  auto original = files::read_file(path, /*follow_links=*/false);
  if (!original) return error("backup original screenshot failed: " + original.error());
  const std::string backup_name = std::to_string(clamp_to_epoch(unix_ms())) + "_" + own_file_name(path, "original.png");
  if (auto backup = files::write_new_file(backups, backup_name, *original); !backup)
    return error("backup original screenshot failed: " + backup.error());
  auto encoded = encode_picture(masked, *format);
  if (!encoded) return error(failed + encoded.error());
  if (auto replaced = files::replace_file(path, *encoded); !replaced) return error(failed + replaced.error());
  return {};
}

PixelRect grow_line_box(const OcrLine& line) {
  constexpr double kMargin = 4;
  return PixelRect{std::max(truncate_i32(std::floor(double(line.x) - kMargin)), 0),
                   std::max(truncate_i32(std::floor(double(line.y) - kMargin)), 0),
                   truncate_i32(std::ceil(double(line.width) + 2 * kMargin)),
                   truncate_i32(std::ceil(double(line.height) + 2 * kMargin))};
}

void fill_region_solid(Image& image, const PixelRect& box) {
  const auto clip = clip_to(image, box);
  if (!clip) return;
  for (std::uint32_t y = clip->top; y < clip->bottom; ++y) {
    std::uint8_t* p = image.pixel(clip->left, y);
    for (std::uint32_t x = 0; x < clip->width(); ++x, p += 4) std::memcpy(p, kBlockColour, 4);
  }
}

namespace {

// Three horizontal and vertical box passes of 2 * reach + 1 taps over a
// region held as rows of `w` pixels, `across` its scratch of the same size
// and `sums` one per byte of a row. Allocates nothing.
// `stop`, when given, is asked before each round; once it answers true the
// region is left half blurred.
void blur_rounds(std::vector<std::uint8_t>& region, std::vector<std::uint8_t>& across, std::vector<std::uint32_t>& sums,
                 std::uint32_t w, std::uint32_t h, std::uint32_t reach, const std::function<bool()>& stop) {
  for (int round = 0; round < 3; ++round) {
    if (stop && stop()) return;
    blur_rows(region.data(), across.data(), w, h, reach);
    blur_columns(across.data(), region.data(), w, h, reach, sums);
  }
}

// A band of the region's rows [first, last), read with the rows the three
// vertical passes reach from beyond it ([from, to)): the band then comes out
// exactly as in a blur of the whole region, since a wrong row at the edge of
// what was read spreads only `reach` rows per vertical pass.
struct Band {
  std::uint32_t first = 0, last = 0, from = 0, to = 0;
  std::vector<std::uint8_t> rows, scratch;
  std::vector<std::uint32_t> sums;
};

// Regions of fewer pixels, or bands of fewer rows, are not worth a thread.
constexpr std::uint64_t kBandedPixels = 1 << 18;
constexpr std::uint32_t kBandRows = 128;

// The region cut into bands blurred on threads of their own (the calling
// thread takes the first, and every band a thread could not be started
// for). Every band is read before any is written back.
void blur_in_bands(Image& image, const Clip& clip, std::uint32_t reach, std::size_t count,
                   const std::function<bool()>& stop) {
  const std::uint32_t w = clip.width(), h = clip.height();
  const std::size_t stride = std::size_t(w) * 4;
  const std::uint32_t halo = 3 * reach;
  std::vector<Band> bands(count);
  for (std::size_t i = 0; i < count; ++i) {
    Band& band = bands[i];
    band.first = std::uint32_t(std::uint64_t(h) * i / count);
    band.last = std::uint32_t(std::uint64_t(h) * (i + 1) / count);
    band.from = band.first > halo ? band.first - halo : 0;
    band.to = std::min<std::uint64_t>(h, std::uint64_t(band.last) + halo);
    band.rows.resize(stride * (band.to - band.from));
    band.scratch.resize(band.rows.size());
    band.sums.resize(stride);
  }
  std::mutex mutex;
  std::condition_variable all_read;
  std::size_t read = 0;
  // Allocation is done: from here on nothing throws.
  const auto work = [&](std::span<Band* const> mine) {
    for (Band* band : mine)
      for (std::uint32_t y = band->from; y < band->to; ++y)
        std::memcpy(&band->rows[(y - band->from) * stride], image.pixel(clip.left, clip.top + y), stride);
    {
      std::lock_guard<std::mutex> held(mutex);
      read += mine.size();
    }
    all_read.notify_all();
    for (Band* band : mine) blur_rounds(band->rows, band->scratch, band->sums, w, band->to - band->from, reach, stop);
    {
      std::unique_lock<std::mutex> held(mutex);
      all_read.wait(held, [&] { return read == count; });
    }
    for (Band* band : mine)
      for (std::uint32_t y = band->first; y < band->last; ++y)
        std::memcpy(image.pixel(clip.left, clip.top + y), &band->rows[(y - band->from) * stride], stride);
  };
  std::vector<Band*> each(count), own;
  for (std::size_t i = 0; i < count; ++i) each[i] = &bands[i];
  own.reserve(count);
  own.push_back(each[0]);
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 1; i < count; ++i) {
    try {
      threads.push_back(spawn_thread("blur-band", [&work, band = &each[i]] { work({band, 1}); }));
    } catch (const std::exception&) {
      // The bands left over are blurred here.
      own.insert(own.end(), each.begin() + std::ptrdiff_t(i), each.end());
      break;
    }
  }
  work(own);
  for (auto& t : threads) t.join();
}

// The blur of the clipped region, on a copy of it; a cell of more than one
// pixel first turns each cell x cell block into its mean colour. A large
// region without cells is blurred in bands on several cores.
void blur_clip(Image& image, const Clip& clip, std::uint32_t reach, std::uint32_t cell,
               const std::function<bool()>& stop = {}) {
  const std::uint32_t w = clip.width(), h = clip.height();
  const std::size_t stride = std::size_t(w) * 4;
  // The cores are looked up only for a region large enough to band: a
  // text line's blur is over before the lookup's file reads would be.
  if (cell <= 1 && std::uint64_t(w) * h >= kBandedPixels) {
    const std::size_t bands = std::min<std::size_t>(usable_cores(), h / kBandRows);
    if (bands > 1) return blur_in_bands(image, clip, reach, bands, stop);
  }
  std::vector<std::uint8_t> region(stride * h), across(stride * h);
  std::vector<std::uint32_t> sums(stride);
  for (std::uint32_t y = 0; y < h; ++y) std::memcpy(&region[y * stride], image.pixel(clip.left, clip.top + y), stride);
  if (cell > 1)
    for (std::uint32_t y0 = 0; y0 < h; y0 += cell)
      for (std::uint32_t x0 = 0; x0 < w; x0 += cell) {
        const std::uint32_t y1 = std::min(y0 + cell, h), x1 = std::min(x0 + cell, w);
        std::uint64_t sum[4] = {};
        for (std::uint32_t y = y0; y < y1; ++y)
          for (std::uint32_t x = x0; x < x1; ++x)
            for (int c = 0; c < 4; ++c) sum[c] += region[y * stride + x * 4 + c];
        const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
        for (std::uint32_t y = y0; y < y1; ++y)
          for (std::uint32_t x = x0; x < x1; ++x)
            for (int c = 0; c < 4; ++c) region[y * stride + x * 4 + c] = std::uint8_t(sum[c] / n);
      }
  blur_rounds(region, across, sums, w, h, reach, stop);
  for (std::uint32_t y = 0; y < h; ++y) std::memcpy(image.pixel(clip.left, clip.top + y), &region[y * stride], stride);
}

}  // namespace

bool blur_region(Image& image, const PixelRect& box, const std::function<bool()>& stop) {
  const auto clip = clip_to(image, box);
  if (!clip || clip->width() < 2 || clip->height() < 2) return true;
  blur_clip(image, *clip, 3, 1, stop);
  return !(stop && stop());
}

void blur_text_line(Image& image, const PixelRect& box) {
  const auto clip = clip_to(image, box);
  if (!clip || clip->width() < 2 || clip->height() < 2) return;
  // A fixed blur leaves bold or large text readable: the blocks and the blur
  // grow with the line, so every glyph is spread over more than its own size.
  const std::uint32_t cell = std::max<std::uint32_t>(2, clip->height() / 2);
  const std::uint32_t reach = std::max<std::uint32_t>(3, clip->height() / 3);
  blur_clip(image, *clip, reach, cell);
}

std::uint32_t mask_sensitive_ocr_lines(Image& image, const std::vector<OcrLine>& lines, const Detector& detector,
                                       bool block) {
  const std::vector<PixelRect> boxes = sensitive_boxes(lines, detector, {});
  paint_boxes(image, boxes, block);
  return std::uint32_t(boxes.size());
}

fs::path redacted_dir() { return paths::temp_dir() / "sarvik_redacted"; }
fs::path redaction_backup_dir() { return db::ScreenshotStore::backup_folder_in(paths::temp_dir()); }
fs::path ai_redaction_dir() { return paths::temp_dir() / "sarvik_ai_redact"; }

Result<std::uint32_t> redact_step_screenshot_file(const platform::Platform& platform, const db::ScreenshotStore& store,
                                                  const fs::path& path, const Detector& detector, bool block,
                                                  std::chrono::milliseconds ocr_limit,
                                                  const platform::OcrCancelCheck& cancelled, KnownFindings* known,
                                                  const RevealedTexts& revealed) {
  bool sure = true;
  SARVIK_ASSIGN_OR_RETURN(const auto masked, recognise_and_mask(platform, path, detector, revealed, block, ocr_limit,
                                                                cancelled, known, sure));
  if (!masked) return 0u;
  SARVIK_TRY(save_masked_in_place(store, path, masked->image));
  return masked->lines;
}

std::optional<KeptCopies::Kept> take_kept_copy(const KeptCopies& kept, const fs::path& source,
                                               const fs::path& output_dir, const RevealedTexts& revealed) {
  auto found = kept.find(source, revealed.key());
  if (!found || found->clean) return found;
  const fs::path copy = output_dir / own_file_name(source, "redacted.png");
  if (!give_kept_copy(found->copy, copy)) return std::nullopt;
  return KeptCopies::Kept{false, copy};
}

Result<std::optional<fs::path>> redact_screenshot_copy(const platform::Platform& platform, const fs::path& source,
                                                       const Detector& detector, bool block, const fs::path& output_dir,
                                                       std::chrono::milliseconds ocr_limit, KnownFindings* known,
                                                       const platform::OcrCancelCheck& cancelled,
                                                       const KeptCopies* kept, const RevealedTexts& revealed) {
  std::optional<PictureIdentity> read;
  if (kept) {
    if (auto taken = take_kept_copy(*kept, source, output_dir, revealed))
      return taken->clean ? std::optional<fs::path>() : std::optional<fs::path>(taken->copy);
    read = kept->settled_identity(source);
  }
  const fs::path copy = output_dir / own_file_name(source, "redacted.png");
  bool sure = true;
  SARVIK_ASSIGN_OR_RETURN(const auto masked, recognise_and_mask(platform, source, detector, revealed, block, ocr_limit,
                                                                cancelled, known, sure));
  const bool keep = read && sure;
  if (!masked) {
    if (keep) kept->keep_clean(source, *read, revealed.key());
    return std::optional<fs::path>();
  }
  auto encoded = encode_for(masked->image, copy);
  if (!encoded) return error("save redacted copy failed: " + encoded.error());
  if (auto made = paths::ensure_private_dir(output_dir); !made)
    return error("create redacted dir failed: " + made.error());
  if (auto written = files::replace_file(copy, *encoded); !written)
    return error("save redacted copy failed: " + written.error());
  if (keep) kept->keep_copy(source, *read, *encoded, revealed.key());
  return std::optional<fs::path>(copy);
}

Result<std::optional<std::string>> redact_ai_screenshot(const platform::Platform& platform,
                                                        std::string_view picture_base64, const Detector& detector,
                                                        bool block, std::chrono::milliseconds ocr_limit,
                                                        const platform::OcrCancelCheck& cancelled) {
  if (picture_base64.empty()) return std::optional<std::string>();
  auto decoded = base64::decode(picture_base64);
  if (!decoded) return error("decode base64 failed: " + decoded.error());
  const fs::path dir = ai_redaction_dir();
  if (auto made = paths::ensure_private_dir(dir); !made) return error("create redact dir failed: " + made.error());

  // The file's content must match its name: a picture of another format
  // (the callers send JPEG) is turned into PNG first.
  static constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
  std::string bytes(decoded->begin(), decoded->end());
  if (!bytes.starts_with(kPngSignature)) {
    auto picture = recorder::decode_picture(bytes);
    if (!picture) return error("write temp image failed: " + picture.error());
    auto png = encode_picture(*picture, PictureFormat::png);
    if (!png) return error("write temp image failed: " + png.error());
    bytes = std::move(*png);
  }
  const std::string prefix = "ai_" + std::to_string(::getpid()) + "_" + std::to_string(clamp_to_epoch(unix_ns())) + "_";
  auto temp = files::write_temp_file(dir, prefix, ".png", bytes);
  if (!temp) return error("write temp image failed: " + temp.error());

  auto copy = redact_screenshot_copy(platform, *temp, detector, block, redacted_dir(), ocr_limit, nullptr, cancelled);
  remove_quietly(*temp);
  if (!copy) return std::move(copy).take_error();
  if (!*copy) return std::optional<std::string>();
  auto masked = files::read_file(**copy);
  remove_quietly(**copy);
  if (!masked) return error("read redacted copy failed: " + masked.error());
  return std::optional<std::string>(base64::encode(*masked));
}

}  // namespace sarvik::redaction
