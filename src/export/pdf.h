#pragma once
// The PDF export: the HTML page written to a private temporary folder and
// printed by Chromium started headless, in a process group of its own so that
// none of its processes outlives the export. A long page is printed in parts
// by several browsers at once and the parts joined, since one browser prints
// a page of hundreds of screenshots slower than its time limit allows.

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

struct PdfOptions {
  // The first of these that is an executable file is used.
  std::vector<std::filesystem::path> browsers = default_browser_candidates();
  // How long one print may run before the browser is killed.
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
  // How many browsers may print parts at once; 0 means one per core.
  unsigned max_browsers = 0;
};

// The widest picture the printed page gets, in pixels: the page prints the
// pictures under 700 CSS pixels wide on Letter and A4, and twice that keeps a
// screenshot's text sharp when the PDF is zoomed. A screen-sized picture at
// full size costs the browser several times the decoding and the PDF its size.
inline constexpr std::uint32_t kPdfPictureWidth = 1280;

// The steps of each part, in order: one part per kPdfStepsPerPart steps or
// less, at most `browsers` parts, the steps spread evenly over them.
inline constexpr std::size_t kPdfStepsPerPart = 10;
std::vector<PagePart> pdf_parts(std::size_t steps, unsigned browsers);

// The work folders of earlier PDF exports under `temp_dir`: a failed export
// keeps its page for diagnosis, and only the newest such folder is kept.
// `at_start` also removes the folders of exports that never ended (no export
// runs yet when the program starts).
void remove_older_pdf_work(const std::filesystem::path& temp_dir, bool at_start);

struct BrowserRun {
  int exit_code = 0;        // 128 + the signal for a browser killed by one
  std::string stderr_text;  // the last 64 KiB; empty when not valid UTF-8
};

// The file: URL of an absolute path, every byte outside the unreserved set
// and "/" percent-encoded.
std::string file_url(const std::filesystem::path& absolute_path);

// Runs the browser once to print `page_url` to `output_path` and waits for it,
// polling every 100 ms, at most `time_limit`. Standard error is read all the
// while on a thread of its own. Does not look at the output file. Errors
// "Failed to launch Chromium: ", "Chromium wait failed: " and the time-out
// text, after which the browser's whole process group has been killed; the
// same happens when `stop` becomes true (error "stopped").
Result<BrowserRun> run_browser_print_to_pdf(const std::filesystem::path& browser, std::string_view headless_switch,
                                            const std::filesystem::path& profile_dir, const std::string& page_url,
                                            const std::filesystem::path& output_path,
                                            std::chrono::milliseconds time_limit,
                                            const std::atomic<bool>* stop = nullptr);

// Prints the recording's HTML page to `output_path`, which is replaced only by
// a PDF that passed the checks. Success removes the temporary folder; a
// failure keeps the page of the part that failed for diagnosis (removing the
// page an earlier failure kept) and names it where the text allows.
Result<void> export_pdf(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                        const std::filesystem::path& output_path, const CropSet& crop, const PdfOptions& options = {});

}  // namespace sarvik::exporting
