#include "export/html.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/base64.h"
#include "core/image_codec.h"
#include "core/resample.h"
#include "export/pending_file.h"
#include "export/step_picture.h"

namespace sarvik::exporting {

namespace {

constexpr std::string_view kPageStart =
    "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n<title>";

constexpr std::string_view kStyleSheet =
    "  *,*::before,*::after{box-sizing:border-box;margin:0;padding:0}\n"
    "  body{font-family:-apple-system,BlinkMacSystemFont,\"Segoe UI\",\"Microsoft YaHei\",\"PingFang SC\","
    "\"Noto Sans CJK SC\",\"SimSun\",Helvetica,Arial,sans-serif;background:#f6f8fa;color:#24292f;line-height:1.6}\n"
    "  .header{background:#24292f;color:#fff;padding:32px 24px 24px;border-bottom:3px solid #0969da}\n"
    "  .header h1{font-size:1.75rem;font-weight:600;margin-bottom:8px}\n"
    "  .header .meta{font-size:0.875rem;opacity:0.75;display:flex;gap:16px;flex-wrap:wrap}\n"
    "  .container{max-width:900px;margin:0 auto;padding:24px 16px}\n"
    "  .step-card{background:#fff;border:1px solid #d0d7de;border-radius:8px;padding:20px;margin-bottom:16px;"
    "box-shadow:0 1px 3px rgba(0,0,0,0.04)}\n"
    "  .step-header{font-size:1.05rem;font-weight:600;margin-bottom:8px;color:#1f2328}\n"
    "  .step-type{font-size:0.8rem;color:#656d76;background:#f6f8fa;padding:2px 10px;border-radius:4px;"
    "border:1px solid #d0d7de;margin-right:8px;font-weight:normal}\n"
    "  .step-desc{font-size:0.925rem;color:#656d76;margin-bottom:8px}\n"
    "  .step-tip{font-size:0.85rem;color:#0969da;background:#ddf4ff;padding:8px 12px;border-radius:6px;"
    "margin-bottom:12px;border-left:3px solid #0969da}\n"
    "  .screenshot{max-width:100%;border-radius:6px;border:1px solid #d0d7de;display:block}\n"
    "  .screenshot-placeholder{color:#8c959f;font-style:italic;padding:24px;background:#f6f8fa;border-radius:6px;"
    "text-align:center;border:1px dashed #d0d7de}\n"
    // A word wider than the card (a pasted address or key) breaks inside it
    // rather than widening the page, which a narrow window scrolls sideways
    // and a print cuts off at the paper's edge.
    "  .header h1,.step-header,.step-desc,.step-tip{overflow-wrap:anywhere}\n";

// Only in print, so that a page kept for diagnosis looks on screen as exported.
constexpr std::string_view kFlatCards = "  @media print{.step-card{box-shadow:none}}\n";

// As the crops of the steps are encoded.
constexpr int kShrunkJpegQuality = 85;

constexpr std::string_view kPlaceholder = "<div class=\"screenshot-placeholder\">No screenshot</div>";

// A multiple of 3 bytes, so the Base64 of the slices joined is the Base64 of
// the whole picture.
constexpr std::size_t kBase64SliceBytes = 3 * 16 * 1024;

class StringSink final : public PageSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  bool write(std::string_view piece) override {
    out_.append(piece);
    return true;
  }

 private:
  std::string& out_;
};

// Writes to a stdio stream, which buffers; the first failure is kept.
class FileSink final : public PageSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}

  bool write(std::string_view piece) override {
    if (!error_.empty()) return false;
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file_) != piece.size()) {
      error_ = std::error_code(errno, std::generic_category()).message();
      return false;
    }
    return true;
  }

  const std::string& error_text() const { return error_; }

 private:
  std::FILE* file_;
  std::string error_;
};

bool write_picture(PageSink& sink, const db::StepRow& step, const CropSet& crop, std::uint32_t max_width) {
  auto bytes = export_step_picture_bytes(step, crop);
  if (!bytes) return sink.write(kPlaceholder);
  // The type follows the stored name even for a re-encoded crop.
  std::string_view type = image_mime_type(step.screenshot_path);
  if (max_width > 0) {
    if (auto shrunk = shrink_picture_to_width(*bytes, max_width)) {
      bytes = std::move(shrunk);
      type = "image/jpeg";
    }
  }
  const std::string& picture = *bytes;
  if (!sink.write("<img class=\"screenshot\" src=\"data:") || !sink.write(type) || !sink.write(";base64,"))
    return false;
  const std::string_view all = picture;
  for (std::size_t at = 0; at < all.size(); at += kBase64SliceBytes) {
    if (!sink.write(base64::encode(all.substr(at, kBase64SliceBytes)))) return false;
  }
  return sink.write("\" alt=\"Step " + std::to_string(step.step_number) + " screenshot\" />");
}

bool write_step_card(PageSink& sink, const db::StepRow& step, const CropSet& crop, std::uint32_t max_width = 0) {
  std::string head = "    <div class=\"step-card\">\n      <div class=\"step-header\">";
  head += render_step_header_html(step.step_number, step.action_type, step.title);
  head += "</div>\n";
  head += escape_html_multiline(step.description);
  head += "      ";
  if (!sink.write(head) || !write_picture(sink, step, crop, max_width)) return false;
  std::string tail = "\n";
  if (!step.tip.empty())
    tail += "      <div class=\"step-tip\"><strong>Tip:</strong> " + escape_html(step.tip) + "</div>\n";
  tail += "    </div>";
  return sink.write(tail);
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string escape_html_multiline(std::string_view description) {
  if (description.empty()) return {};
  std::string out = "      <p class=\"step-desc\">";
  for (const char c : escape_html(description)) {
    if (c == '\n')
      out += "<br />";
    else
      out += c;
  }
  out += "</p>\n";
  return out;
}

std::string_view image_mime_type(std::string_view path) {
  // Only ASCII extensions are tested, so ASCII case folding is enough.
  std::string lower(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const std::string_view p = lower;
  if (p.ends_with(".png")) return "image/png";
  if (p.ends_with(".jpg") || p.ends_with(".jpeg")) return "image/jpeg";
  if (p.ends_with(".gif")) return "image/gif";
  if (p.ends_with(".webp")) return "image/webp";
  if (p.ends_with(".bmp")) return "image/bmp";
  return "image/png";
}

std::string render_step_header_html(std::int32_t step_number, std::string_view action_type, std::string_view title) {
  return "Step " + std::to_string(step_number) + ": <span class=\"step-type\">" + escape_html(action_type) +
         "</span> " + escape_html(title);
}

std::vector<std::string> render_html_step_cards(const std::vector<db::StepRow>& steps, const CropSet& crop) {
  std::vector<std::string> cards;
  cards.reserve(steps.size());
  for (const db::StepRow& step : steps) {
    std::string card;
    StringSink sink(card);
    write_step_card(sink, step, crop);
    cards.push_back(std::move(card));
  }
  return cards;
}

bool write_export_html_part_to(PageSink& sink, const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                               PagePart part, const CropSet& crop, std::uint32_t max_picture_width, bool flat_cards) {
  part.end = std::min(part.end, steps.size());
  const std::string title = escape_html(recording.title);
  std::string head(kPageStart);
  head += title;
  head += "</title>\n<style>\n";
  head += kStyleSheet;
  if (flat_cards) head += kFlatCards;
  head += "</style>\n</head>\n<body>\n";
  if (part.first == 0) {
    head += "<div class=\"header\">\n  <h1>";
    head += title;
    head += "</h1>\n  <div class=\"meta\">\n    <span>Steps: ";
    head += std::to_string(steps.size());
    head += "</span>\n    <span>Date: ";
    // Escaped like every other text: a stored "<script>" would run in the page
    // and in the browser that prints it.
    head += escape_html(recording.created_at);
    head += "</span>\n  </div>\n</div>\n";
  }
  head += "<div class=\"container\">\n";
  if (!sink.write(head)) return false;
  for (std::size_t i = part.first; i < part.end; ++i) {
    if (i > part.first && !sink.write("\n")) return false;
    if (!write_step_card(sink, steps[i], crop, max_picture_width)) return false;
  }
  return sink.write("\n</div>\n</body>\n</html>");
}

bool write_export_html_to(PageSink& sink, const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                          const CropSet& crop) {
  return write_export_html_part_to(sink, recording, steps, {0, steps.size()}, crop);
}

Result<void> write_export_html_part(const std::filesystem::path& path, const ExportRecording& recording,
                                    const std::vector<db::StepRow>& steps, PagePart part, const CropSet& crop,
                                    std::uint32_t max_picture_width, bool flat_cards) {
  PendingFile file;
  SARVIK_TRY(file.open(path));
  FileSink sink(file.get());
  if (!write_export_html_part_to(sink, recording, steps, part, crop, max_picture_width, flat_cards))
    return error(sink.error_text());
  return file.commit();
}

Result<void> write_export_html(const std::filesystem::path& path, const ExportRecording& recording,
                               const std::vector<db::StepRow>& steps, const CropSet& crop) {
  return write_export_html_part(path, recording, steps, {0, steps.size()}, crop);
}

std::optional<std::string> shrink_picture_to_width(std::string_view bytes, std::uint32_t max_width) {
  // The header tells the width before a pixel is decoded.
  const auto size = codec::read_picture_size(bytes);
  if (!size || max_width == 0 || size->width <= max_width) return std::nullopt;
  Result<Image> decoded = error("not decoded");
  if (bytes.starts_with("\xFF\xD8\xFF")) {
    // A JPEG is decoded straight at the largest eighth of its size that fits
    // (1920 pixels at 5/8: 1200), which costs less than its full decode
    // alone. Only where that eighth would leave the picture much narrower
    // than asked (a 4K screen at 2/8) is it decoded an eighth larger and
    // resampled.
    unsigned eighths = 7;
    while (eighths > 1 && codec::jpeg_scaled_side(size->width, eighths) > max_width) --eighths;
    if (std::uint64_t(codec::jpeg_scaled_side(size->width, eighths)) * 5 < std::uint64_t(max_width) * 4) ++eighths;
    decoded = codec::decode_jpeg_scaled(bytes, eighths);
  } else {
    decoded = codec::decode_image(bytes);
  }
  if (!decoded) return std::nullopt;
  if (decoded->width > max_width) {
    const auto height =
        std::max<std::uint32_t>(1, std::uint32_t(std::uint64_t(decoded->height) * max_width / decoded->width));
    // Averaging the pixels each output pixel covers is sharp enough for a
    // shrink and costs a fraction of a wider kernel.
    codec::RowResampler rows(decoded->rgba.data(), decoded->width, decoded->height, max_width, height,
                             codec::triangle_kernel());
    Image shrunk(max_width, height);
    for (std::uint32_t y = 0; rows.next_row(shrunk.pixel(0, y)); ++y) {
    }
    decoded = std::move(shrunk);
  }
  auto jpeg = codec::encode_jpeg(decoded->width, decoded->height, decoded->rgba.data(), kShrunkJpegQuality);
  if (!jpeg) return std::nullopt;
  return std::move(jpeg).value();
}

std::string build_export_html(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                              const CropSet& crop) {
  std::string page;
  StringSink sink(page);
  write_export_html_to(sink, recording, steps, crop);
  return page;
}

}  // namespace sarvik::exporting
