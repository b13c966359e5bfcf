#include "export/pdf.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base64.h"
#include "core/cores.h"
#include "core/guard.h"
#include "core/http_client.h"
#include "core/paths.h"
#include "export/browser_pipe.h"
#include "export/html.h"
#include "export/pdf_join.h"
#include "export/pending_file.h"

namespace sarvik::exporting {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A result of this size or less is no PDF: Chromium leaves an empty or
// one-blank-page file when it failed to load the page.
constexpr std::uintmax_t kBlankPdfBytes = 2048;
// Starting the browser is bounded on its own, so that a busy machine's slow
// start does not eat the time of the prints.
constexpr auto kBrowserStartLimit = std::chrono::seconds(60);
// Closing a printed tab only frees its memory sooner; the browser goes anyway.
constexpr auto kCloseTabLimit = std::chrono::seconds(5);

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::string safe_id(std::string_view id) {
  std::string out;
  for (const char c : id) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') out += c;
  }
  return out;
}

std::optional<fs::path> find_browser(const std::vector<fs::path>& candidates) {
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The private folder of one PDF export, under the program's own temporary folder.
Result<fs::path> make_work_dir() {
  SARVIK_TRY(paths::ensure_private_dir(paths::temp_dir()));
  std::string pattern = (paths::temp_dir() / "sarvik_pdf_XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return error(system_text(errno));
  return fs::path(pattern);
}

constexpr std::string_view kWorkPrefix = "sarvik_pdf_";
// A failed export's folder, renamed so that it is told from one still running.
constexpr std::string_view kKeptPrefix = "sarvik_pdf_kept_";

// Guards the choice of the one kept folder among exports that fail at once.
std::mutex& kept_work_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Removes the kept folders under `temp_dir` (all, or all but the newest), and
// at start the work folders of exports that never ended too.
void remove_older_pdf_work_locked(const fs::path& temp_dir, bool at_start, bool keep_newest) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> kept;
  for (auto it = fs::directory_iterator(temp_dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || !name.starts_with(kWorkPrefix)) continue;
    if (name.starts_with(kKeptPrefix)) {
      std::error_code time_ec;
      kept.emplace_back(fs::last_write_time(it->path(), time_ec), it->path());
    } else if (at_start) {
      fs::remove_all(it->path(), type_ec);
    }
  }
  std::sort(kept.begin(), kept.end());
  if (keep_newest && !kept.empty()) kept.pop_back();
  for (const auto& [time, path] : kept) fs::remove_all(path, ec);
}

// Keeps a failed export's folder, holding only its page by now, in place of
// the one an earlier failure kept; the page's path afterwards.
fs::path keep_failed_work(const fs::path& work_dir, const fs::path& page) {
  std::lock_guard<std::mutex> lock(kept_work_mutex());
  remove_older_pdf_work_locked(work_dir.parent_path(), false, false);
  const std::string name = work_dir.filename().string();
  const fs::path kept = work_dir.parent_path() / (std::string(kKeptPrefix) + name.substr(kWorkPrefix.size()));
  std::error_code ec;
  fs::rename(work_dir, kept, ec);
  return ec ? page : kept / page.filename();
}

struct PartOutcome {
  bool ok = false;
  bool stopped = false;     // ended early because another part failed
  bool keeps_page = false;  // the part's page is kept for diagnosis
  // The error text, given where the kept page is and what the browser wrote
  // on its standard error (known once it has ended).
  std::function<std::string(const fs::path& page, const std::string& output)> message;
};

struct PartJob {
  PagePart part;
  fs::path page, printed;
  PartOutcome outcome;
};

std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

std::string time_out_text(std::chrono::milliseconds limit) {
  return "PDF 导出超时：Chromium 未在 " + seconds_text(limit) + " 秒内完成渲染，已终止";
}

std::string stall_text(std::chrono::milliseconds limit) {
  return "PDF 导出超时：Chromium 已有 " + seconds_text(limit) + " 秒没有进展（无数据返回，也几乎不占处理器），已终止";
}

// The text of a wait that ran out of time, or of progress.
std::string patience_text(PipeBrowser::Failure failure, const PdfOptions& options,
                          std::chrono::milliseconds time_limit) {
  return failure == PipeBrowser::Failure::stalled ? stall_text(options.stall_limit) : time_out_text(time_limit);
}

PartOutcome no_pdf() {
  return {false, false, true, [](const fs::path& page, const std::string& output) {
            std::string text =
                "PDF 导出异常：Chromium 正常退出但未生成有效 PDF（产物缺失或为空白页）。原始 HTML 已保留在 " +
                page.string() + "，请将该文件连同此提示反馈给开发者。";
            if (!output.empty()) text += " Chromium 输出：" + output;
            return text;
          }};
}

PartOutcome conversion_failed(const std::string& reason) {
  return {false, false, true,
          [reason](const fs::path&, const std::string&) { return "Chromium PDF conversion failed: " + reason; }};
}

// The browser exited with an error: what it wrote says why.
PartOutcome browser_failed() {
  return {false, false, true,
          [](const fs::path&, const std::string& output) { return "Chromium PDF conversion failed: " + output; }};
}

// Prints one part in a tab of its own: its page written, loaded and printed,
// and printed once more when the first print is no PDF.
class PartPrinter {
 public:
  PartPrinter(PipeBrowser& browser, const PdfOptions& options, const std::atomic<bool>& stop)
      : browser_(browser), options_(options), stop_(stop) {}

  PartOutcome print(const PartJob& job, const std::string& url) {
    deadline_ = PipeBrowser::Clock::now() + options_.time_limit;
    auto target = call("Target.createTarget", {{"url", "about:blank"}});
    if (!target.ok()) return failed(target);
    const std::string target_id = target.result.value("targetId", "");
    auto attached = call("Target.attachToTarget", {{"targetId", target_id}, {"flatten", true}});
    if (!attached.ok()) return failed(attached);
    session_ = attached.result.value("sessionId", "");
    PartOutcome outcome = print_in_tab(job, url);
    if (!stop_) {
      (void)browser_.call("Target.closeTarget", {{"targetId", target_id}}, {},
                          PipeBrowser::Clock::now() + kCloseTabLimit, &stop_);
    }
    return outcome;
  }

 private:
  PartOutcome print_in_tab(const PartJob& job, const std::string& url) {
    if (auto enabled = call("Page.enable", nlohmann::json::object()); !enabled.ok()) return failed(enabled);
    // Lifecycle events name the document they belong to, so the load waited
    // for is the part's page and not the blank one the tab opened with.
    if (auto events = call("Page.setLifecycleEventsEnabled", {{"enabled", true}}); !events.ok()) return failed(events);
    auto navigated = call("Page.navigate", {{"url", url}});
    if (!navigated.ok()) return failed(navigated);
    if (const std::string text = navigated.result.value("errorText", ""); !text.empty()) return conversion_failed(text);
    auto loaded = browser_.wait_loaded(session_, navigated.result.value("loaderId", ""), deadline_, &stop_);
    if (!loaded.ok()) return failed(loaded);
    // The time limit covers the part's whole print, the second attempt
    // included: two attempts never take twice the limit.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto printed =
          call("Page.printToPDF",
               {{"printBackground", true}, {"displayHeaderFooter", false}, {"transferMode", "ReturnAsBase64"}});
      if (!printed.ok()) return failed(printed);
      const auto& data = printed.result.find("data");
      auto bytes = base64::decode(data != printed.result.end() && data->is_string()
                                      ? std::string_view(data->get_ref<const std::string&>())
                                      : std::string_view());
      if (!bytes) return conversion_failed("the printed PDF is not Base64: " + bytes.error());
      {
        std::ofstream out(job.printed, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
        if (!out.flush()) {
          const std::string text = "Failed to write PDF: " + job.printed.string();
          return {false, false, false, [text](const fs::path&, const std::string&) { return text; }};
        }
      }
      if (bytes->size() > kBlankPdfBytes) return {true, false, false, {}};
    }
    return no_pdf();
  }

  PipeBrowser::Reply call(std::string_view method, nlohmann::json params) {
    return browser_.call(method, std::move(params), session_, deadline_, &stop_);
  }

  PartOutcome failed(const PipeBrowser::Reply& reply) {
    using Failure = PipeBrowser::Failure;
    if (reply.failure == Failure::stopped || stop_) return {false, true, false, {}};
    if (reply.failure == Failure::refused) return conversion_failed(reply.text);
    if (reply.failure == Failure::timed_out || reply.failure == Failure::stalled) {
      const std::string text = patience_text(reply.failure, options_, options_.time_limit);
      return {false, false, true, [text](const fs::path& page, const std::string&) {
                return text + "（临时 HTML 已保留供诊断：" + page.string() + "）";
              }};
    }
    // The browser went: its exit code and what it wrote decide, as for a
    // browser that printed from its command line.
    return browser_.end() == 0 ? no_pdf() : browser_failed();
  }

  PipeBrowser& browser_;
  const PdfOptions& options_;
  const std::atomic<bool>& stop_;
  PipeBrowser::Clock::time_point deadline_;
  std::string session_;
};

// Writes one part's page, while the browser starts, and prints it once the
// browser is up; `browser_error` is then empty or says why it is not.
// Raises `stop` once the program starts to end, as a failed part would, so
// that an export under way never holds the end up; until dropped.
class EndWatch {
 public:
  explicit EndWatch(std::atomic<bool>& stop)
      : thread_(spawn_thread("pdf-end-watch", [this, &stop] {
          std::unique_lock<std::mutex> held(mutex_);
          while (!done_ && !stop) {
            if (http::cancel_requested) {
              stop = true;
              return;
            }
            wake_.wait_for(held, std::chrono::milliseconds(50));
          }
        })) {}
  ~EndWatch() {
    {
      std::lock_guard<std::mutex> held(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  EndWatch(const EndWatch&) = delete;
  EndWatch& operator=(const EndWatch&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

PartOutcome print_part(const PartJob& job, const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                       const CropSet& crop, PipeBrowser* browser, const std::shared_future<std::string>& browser_up,
                       const PdfOptions& options, const std::atomic<bool>& stop) {
  const PartOutcome stopped{false, true, false, {}};
  if (stop) return stopped;
  if (auto written = write_export_html_part(job.page, recording, steps, job.part, crop, kPdfPictureWidth, true);
      !written) {
    std::string text = "Failed to write temp HTML: " + written.error();
    return {false, false, false, [text](const fs::path&, const std::string&) { return text; }};
  }
  const std::string& browser_error = browser_up.get();
  if (!browser_error.empty()) {
    if (stop) return stopped;
    return {false, false, true, [browser_error](const fs::path& page, const std::string&) {
              return browser_error + "（临时 HTML 已保留供诊断：" + page.string() + "）";
            }};
  }
  std::error_code ec;
  return PartPrinter(*browser, options, stop).print(job, file_url(fs::absolute(job.page, ec)));
}

}  // namespace

std::vector<fs::path> default_browser_candidates() { return {"/usr/bin/chromium", "/usr/bin/chromium-browser"}; }

std::string file_url(const fs::path& absolute_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char ch : absolute_path.string()) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

unsigned pdf_parts_at_once(const PdfOptions& options) { return options.max_parts ? options.max_parts : usable_cores(); }

std::vector<PagePart> pdf_parts(std::size_t steps, unsigned at_once, std::size_t per_part) {
  per_part = std::max<std::size_t>(per_part, 1);
  const std::size_t count = std::clamp<std::size_t>((steps + per_part - 1) / per_part, 1, std::max(1u, at_once));
  std::vector<PagePart> parts;
  for (std::size_t i = 0; i < count; ++i) parts.push_back({steps * i / count, steps * (i + 1) / count});
  return parts;
}

void remove_older_pdf_work(const fs::path& temp_dir, bool at_start) {
  std::lock_guard<std::mutex> lock(kept_work_mutex());
  remove_older_pdf_work_locked(temp_dir, at_start, true);
}

Result<void> export_pdf(const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                        const fs::path& output_path, const CropSet& crop, const PdfOptions& options) {
  if (steps.empty()) return error("No steps to export");
  const auto browser_path = find_browser(options.browsers);
  if (!browser_path) return error("未找到 Chromium，无法导出 PDF");
  remove_older_pdf_work(paths::temp_dir(), false);

  auto work_dir = make_work_dir();
  if (!work_dir) return error("Failed to write temp HTML: " + work_dir.error());
  std::error_code ec;
  const std::vector<PagePart> parts = pdf_parts(steps.size(), pdf_parts_at_once(options), options.steps_per_part);
  const bool whole = parts.size() == 1;

  // The browser prints beside the output and the result replaces it only
  // once it is known to be a PDF, so a failed print leaves an earlier file;
  // a hidden print left by a process killed meanwhile goes at the next start.
  const fs::path output = fs::absolute(output_path, ec);
  PendingPath pending;
  pending.reserve(output);
  const fs::path printed = pending.path();
  std::vector<PartJob> jobs(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string suffix = whole ? "" : "_" + std::to_string(i + 1);
    jobs[i].part = parts[i];
    jobs[i].page = *work_dir / ("sarvik_pdf_" + safe_id(recording.id) + suffix + ".html");
    jobs[i].printed = whole ? printed : *work_dir / ("part" + suffix + ".pdf");
  }

  // One browser prints every part, each in a tab of its own: starting a
  // browser costs about as much as printing a part, and several browsers at
  // once mostly compete for the same cores.
  const fs::path profile = *work_dir / "profile";
  std::unique_ptr<PipeBrowser> browser;
  std::promise<std::string> browser_started;
  const std::shared_future<std::string> browser_up = browser_started.get_future().share();
  auto started = PipeBrowser::start(*browser_path, profile, options.stall_limit);
  if (started) browser = std::move(*started);

  std::atomic<bool> stop{false};
  const auto run_job = [&](PartJob& job) {
    try {
      job.outcome = print_part(job, recording, steps, crop, browser.get(), browser_up, options, stop);
    } catch (const std::exception& e) {
      // A reply of an unexpected shape (a field of another type).
      job.outcome = conversion_failed(e.what());
    }
    if (!job.outcome.ok) stop = true;
  };
  std::optional<EndWatch> end_watch(std::in_place, stop);
  std::vector<std::thread> threads;
  for (PartJob& job : jobs) threads.push_back(spawn_thread("pdf-part", [&run_job, &job] { run_job(job); }));
  // The pages are written meanwhile. A browser that went or refused is told
  // by the parts' first calls.
  std::string browser_error = started ? std::string() : started.error();
  if (browser) {
    const auto up = browser->call("Browser.getVersion", nlohmann::json::object(), {},
                                  PipeBrowser::Clock::now() + kBrowserStartLimit, &stop);
    if (up.failure == PipeBrowser::Failure::timed_out || up.failure == PipeBrowser::Failure::stalled)
      browser_error = patience_text(up.failure, options, kBrowserStartLimit);
  }
  browser_started.set_value(browser_error);
  for (std::thread& t : threads) t.join();
  end_watch.reset();
  // Its work is done or failed: every process of it ends before the files
  // go, and its standard error is then whole.
  const std::string browser_output = browser ? (browser->end(), browser->stderr_text()) : std::string();
  browser.reset();
  fs::remove_all(profile, ec);

  // The first part that failed of itself, not because another one did.
  const PartJob* failed = nullptr;
  for (const PartJob& job : jobs)
    if (!job.outcome.ok && !job.outcome.stopped) {
      failed = &job;
      break;
    }
  // Stopped by the program's end, with no part failed of itself.
  if (!failed && std::any_of(jobs.begin(), jobs.end(), [](const PartJob& job) { return job.outcome.stopped; })) {
    for (const PartJob& job : jobs) fs::remove(job.printed, ec);
    fs::remove_all(*work_dir, ec);
    return error(kExportEndedText);
  }
  if (failed) {
    for (const PartJob& job : jobs) {
      if (job.printed != printed) fs::remove(job.printed, ec);
      if (&job != failed) fs::remove(job.page, ec);
    }
    if (!failed->outcome.keeps_page) {
      fs::remove_all(*work_dir, ec);
      return error(failed->outcome.message({}, browser_output));
    }
    return error(failed->outcome.message(keep_failed_work(*work_dir, failed->page), browser_output));
  }

  Result<void> joined;
  if (!whole) {
    std::vector<fs::path> printed_parts;
    for (const PartJob& job : jobs) printed_parts.push_back(job.printed);
    joined = join_pdfs(printed_parts, printed);
    if (!joined) joined = error("Failed to join the PDF parts: " + joined.error());
  }
  if (joined)
    if (auto renamed = pending.rename_over_target(); !renamed)
      joined = error("Failed to write PDF: " + renamed.error());
  fs::remove_all(*work_dir, ec);
  return joined;
}

}  // namespace sarvik::exporting
