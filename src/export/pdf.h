#pragma once
// The PDF export: the HTML page written to a private temporary folder and
// printed by Chromium started headless, in a process group of its own so that
// none of its processes outlives the export.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "export/export_records.h"

namespace sarvik::exporting {

// /usr/bin/chromium, then /usr/bin/chromium-browser.
std::vector<std::filesystem::path> default_browser_candidates();

struct PdfOptions {
  // The first of these that is an executable file is used.
  std::vector<std::filesystem::path> browsers = default_browser_candidates();
  // How long one print may run before the browser is killed.
  std::chrono::milliseconds time_limit = std::chrono::seconds(60);
};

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
// text, after which the browser's whole process group has been killed.
Result<BrowserRun> run_browser_print_to_pdf(const std::filesystem::path& browser, std::string_view headless_switch,
                                            const std::filesystem::path& profile_dir, const std::string& page_url,
                                            const std::filesystem::path& output_path,
                                            std::chrono::milliseconds time_limit);

// Prints the recording's HTML page to `output_path`, which is replaced only by
// a PDF that passed the checks. Success removes the temporary folder; a
// failure keeps the page for diagnosis and names it where the text allows.
Result<void> export_pdf(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                        const std::filesystem::path& output_path, const CropSet& crop, const PdfOptions& options = {});

}  // namespace sarvik::exporting
