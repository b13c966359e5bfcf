#pragma once
// The self-contained HTML page of a recording: a header with the title, the
// number of steps and the creation date, then one card per step with its
// screenshot embedded as a Base64 data URL.
//
// The page is written in pieces to a sink, card by card and each picture in
// slices, so a page of hundreds of screenshots is never held whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "export/export_records.h"

namespace sarvik::exporting {

// Takes the page piece by piece; false stops the page (the sink keeps the reason).
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual bool write(std::string_view piece) = 0;
};

// & < > " ' as entities, the ampersand first so no entity is escaped twice.
std::string escape_html(std::string_view text);

// The description paragraph, its line feeds kept as <br />; empty for an
// empty description.
std::string escape_html_multiline(std::string_view description);

// By the path's extension, in any letter case; image/png when unknown.
std::string_view image_mime_type(std::string_view path);

std::string render_step_header_html(std::int32_t step_number, std::string_view action_type, std::string_view title);

// One card per step, in step order. Reads every screenshot; steps in `crop`
// get the picture around their action.
std::vector<std::string> render_html_step_cards(const std::vector<db::StepRow>& steps, const CropSet& crop);

// Writes the whole page to `sink`; false when the sink refused a piece.
bool write_export_html_to(PageSink& sink, const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                          const CropSet& crop);

// The steps [first, end) of the list on a page of their own, for printing a
// long page in parts: the same head and style sheet, the header (with the
// number of all the steps) only on the part that starts at the first step.
// A picture wider than `max_picture_width` (0: no limit) goes in shrunk to
// that width, as a JPEG. `flat_cards` prints the cards without their shadow:
// a browser prints a blurred shadow as a 300 dpi picture of its own for every
// card on every page, which costs it more than a screenshot and the PDF a
// fifth of its size, for a shade no printer shows.
struct PagePart {
  std::size_t first = 0;
  std::size_t end = 0;
};
bool write_export_html_part_to(PageSink& sink, const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                               PagePart part, const CropSet& crop, std::uint32_t max_picture_width = 0,
                               bool flat_cards = false);
Result<void> write_export_html_part(const std::filesystem::path& path, const ExportRecording& recording,
                                    const std::vector<db::StepRow>& steps, PagePart part, const CropSet& crop,
                                    std::uint32_t max_picture_width = 0, bool flat_cards = false);

// The picture shrunk to at most `max_width` with its proportions kept (at
// least one pixel high), as a JPEG of quality 85; none when it is no wider, or
// is no picture this program decodes. A JPEG may come out narrower, down to
// four fifths of `max_width`: it is decoded at an eighth of its size that
// fits (a 1920-pixel screenshot at 1200).
std::optional<std::string> shrink_picture_to_width(std::string_view bytes, std::uint32_t max_width);

// The page streamed into a hidden file beside `path` and renamed over it when
// complete, so a failure leaves an earlier file as it was; the error is the
// system's text.
Result<void> write_export_html(const std::filesystem::path& path, const ExportRecording& recording,
                               const std::vector<db::StepRow>& steps, const CropSet& crop);

// The same page as one text. Never fails; a picture that can't be read
// becomes a placeholder.
std::string build_export_html(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                              const CropSet& crop);

}  // namespace sarvik::exporting
