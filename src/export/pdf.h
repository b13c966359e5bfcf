#pragma once
// The PDF export: the HTML page written to a private temporary folder and
// printed by Chromium started headless and driven over its DevTools pipe, in
// a process group of its own so that none of its processes outlives the
// export. A long page is printed in parts, each in a tab of its own and all at
// once, and the parts joined, since one print of a page of hundreds of
// screenshots is slower than its time limit allows.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "export/export_records.h"
#include "export/html.h"

namespace sarvik::exporting {

// /usr/bin/chromium, then /usr/bin/chromium-browser.
std::vector<std::filesystem::path> default_browser_candidates();

// The steps of each part, in order: one part per `per_part` steps or less, at
// most `at_once` parts, the steps spread evenly over them. The parts share one
// browser, so a part costs a tab, and its page is written (its pictures
// shrunk) beside the others'. A part costs the browser several seconds of
// processor time of its own however short it is (its renderer, its print and
// their share of the browser's threads): 200 steps print in about 30 s of
// processor time as one part, 40 s as three and 73 s as eight, and the
// parts at once compete for the same cores. So a part is long and parts are
// few: one up to 72 steps, three for 200, and on eight cores eight from 505
// steps on.
inline constexpr std::size_t kPdfStepsPerPart = 72;
std::vector<PagePart> pdf_parts(std::size_t steps, unsigned at_once, std::size_t per_part = kPdfStepsPerPart);

struct PdfOptions {
  // The first of these that is an executable file is used.
  std::vector<std::filesystem::path> browsers = default_browser_candidates();
  // How long one part's print (its page loaded and printed, a second print
  // of a blank first one included) may run before the browser is killed,
  // however busy it is: a print of 72 steps takes
  // seconds alone and a few minutes on a machine shared with other work.
  std::chrono::milliseconds time_limit = std::chrono::minutes(10);
  // How long the browser may show no progress (no bytes back, next to no
  // processor time) before a print is given up as stuck.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(60);
  // How many parts are printed at once; 0 means one per core.
  unsigned max_parts = 0;
  // The longest part, in steps, until there are `max_parts` parts.
  std::size_t steps_per_part = kPdfStepsPerPart;
};

// The most parts printed at once: `max_parts`, or one per core the process
// may use.
unsigned pdf_parts_at_once(const PdfOptions& options);

// The widest picture the printed page gets, in pixels: the page prints the
// pictures 665 CSS pixels (6.9 in, 17.6 cm) wide on Letter, a little less on
// A4, so 1280 pixels are 185 dpi there, and a JPEG decoded at an eighth that
// fits is never under four fifths of it (148 dpi; a 1920-pixel screenshot
// gets 1200, 173 dpi): a screenshot's text stays sharp on paper and readable
// when the PDF is zoomed. A screen-sized picture at full size costs the
// browser more decoding and the PDF twice its size.
inline constexpr std::uint32_t kPdfPictureWidth = 1280;

// The work folders of earlier PDF exports under `temp_dir`: a failed export
// keeps its page for diagnosis, and only the newest such folder is kept.
// `at_start` also removes the folders of exports that never ended (no export
// runs yet when the program starts).
void remove_older_pdf_work(const std::filesystem::path& temp_dir, bool at_start);

// The file: URL of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string file_url(const std::filesystem::path& absolute_path);

// The answer of an export that the program's end stopped.
inline constexpr const char* kExportEndedText = "Export stopped: Sarvik is closing.";

// Prints the recording's HTML page to `output_path`, which is replaced only by
// a PDF that passed the checks. Success removes the temporary folder; a
// failure keeps the page of the part that failed for diagnosis (removing the
// page an earlier failure kept) and names it where the text allows. Once the
// program starts to end (http::cancel_requested) the print stops, nothing
// is written and the answer is kExportEndedText.
Result<void> export_pdf(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                        const std::filesystem::path& output_path, const CropSet& crop, const PdfOptions& options = {});

}  // namespace sarvik::exporting
