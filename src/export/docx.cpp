#include "export/docx.h"

#include <algorithm>
#include <string_view>

#include "export/step_picture.h"

namespace sarvik::exporting {

namespace {

using docx::Paragraph;
using docx::PictureProbe;
using docx::Run;
using docx::RunPiece;

constexpr std::uint64_t kMaxWidthPx = 600;
// The A4 page's text height is 930 pixels; a taller picture (a portrait
// screen, a long page) would be cut off at the bottom of the page.
constexpr std::uint64_t kMaxHeightPx = 900;
constexpr std::uint64_t kFallbackHeightPx = 450;

// Both sides scaled down alike until the picture fits the page's height.
std::pair<std::uint64_t, std::uint64_t> within_page_height(double cx, double cy) {
  constexpr std::uint64_t max_cy = kMaxHeightPx * docx::kEmuPerPixel;
  if (cy <= double(max_cy)) return {std::uint64_t(cx), std::uint64_t(cy)};
  return {std::max<std::uint64_t>(1, std::uint64_t(cx * (double(max_cy) / cy))), max_cy};
}

Paragraph text_paragraph(std::string text, bool bold, int size_half_points, std::string color = {}) {
  Run run;
  run.pieces.push_back({false, std::move(text)});
  run.bold = bold;
  run.size_half_points = size_half_points;
  run.color = std::move(color);
  return {std::move(run)};
}

// One run: the lines of the description with a line break before every line
// but the first, so empty lines and a final line feed stay as breaks.
Paragraph description_paragraph(std::string_view description) {
  Run run;
  run.size_half_points = 21;
  for (std::size_t start = 0, line = 0;; ++line) {
    const std::size_t end = description.find('\n', start);
    const std::string_view piece = description.substr(start, end == std::string_view::npos ? end : end - start);
    if (line > 0) run.pieces.push_back({true, {}});
    if (!piece.empty()) run.pieces.push_back({false, std::string(piece)});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {std::move(run)};
}

Paragraph grey_note(std::string text) { return text_paragraph(std::move(text), false, 20, "aaaaaa"); }

// The picture paragraph of a step with a readable picture file, or the note
// that stands for a picture that cannot be placed.
Paragraph picture_paragraph(docx::Document& document, const db::StepRow& step, const PictureProbe& probe,
                            const CropSet& crop) {
  // A word processor shows nothing useful for bytes it cannot read as a
  // picture, so such a file counts as not found.
  if (probe.state != PictureProbe::State::picture || !export_picture_readable(step.screenshot_path))
    return grey_note("(Screenshot not found)");
  docx::Picture picture;
  picture.format = probe.format;
  picture.path = step.screenshot_path;
  picture.path_size_bytes = probe.size_bytes;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size = std::pair{probe.width, probe.height};
  if (!crop.empty() && crop.contains(step.id) && probe.size_bytes > 0) {
    auto bytes = read_export_picture(step.screenshot_path);
    if (!bytes) return grey_note("(Screenshot not found)");
    StepPicture cropped = render_step_image(*bytes, step.x, step.y, step.crop_w, step.crop_h, step.action_type);
    size = cropped.size;
    // Only a detail cut from the screenshot is kept in memory; a screenshot
    // given back whole stays in its file.
    if (cropped.bytes != *bytes) {
      picture.format = docx::PictureFormat::jpeg;
      picture.bytes = std::move(cropped.bytes);
    }
  }
  std::tie(picture.cx_emu, picture.cy_emu) = docx_picture_extent(size);
  Run run;
  run.picture = document.pictures.size();
  document.pictures.push_back(std::move(picture));
  return {std::move(run)};
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> docx_picture_extent(
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size) {
  constexpr std::pair<std::uint64_t, std::uint64_t> fallback{kMaxWidthPx * docx::kEmuPerPixel,
                                                             kFallbackHeightPx * docx::kEmuPerPixel};
  if (!size || size->first == 0 || size->second == 0) return fallback;
  const auto [w, h] = *size;
  const double emu = double(docx::kEmuPerPixel);
  if (w <= kMaxWidthPx) return within_page_height(double(w) * emu, double(h) * emu);
  return within_page_height(double(kMaxWidthPx) * emu, double(h) * (double(kMaxWidthPx) / double(w)) * emu);
}

docx::Document build_docx_document(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                                   const CropSet& crop) {
  docx::Document document;
  auto& paragraphs = document.paragraphs;
  paragraphs.push_back(text_paragraph(recording.title, true, 36));
  paragraphs.push_back(text_paragraph("App: " + recording.app_name +
                                          "  \u00B7  Steps: " + std::to_string(recording.total_steps) +
                                          "  \u00B7  Date: " + recording.created_at,
                                      false, 20, "888888"));
  paragraphs.push_back({});
  for (const db::StepRow& step : steps) {
    paragraphs.push_back(text_paragraph(
        "Step " + std::to_string(step.step_number) + " \u00B7 " + step.action_type + " \u00B7 " + step.title, true,
        24));
    if (!step.description.empty()) paragraphs.push_back(description_paragraph(step.description));
    if (step.screenshot_path.empty())
      paragraphs.push_back(grey_note("(No screenshot)"));
    else
      paragraphs.push_back(picture_paragraph(document, step, docx::probe_picture_file(step.screenshot_path), crop));
    if (!step.tip.empty()) paragraphs.push_back(text_paragraph("Tip: " + step.tip, false, 20, "0066cc"));
    paragraphs.push_back({});
  }
  return document;
}

Result<void> export_docx(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                         const std::filesystem::path& output_path, const CropSet& crop) {
  return docx::write_docx(build_docx_document(recording, steps, crop), output_path);
}

}  // namespace sarvik::exporting
