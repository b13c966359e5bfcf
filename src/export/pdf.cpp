#include "export/pdf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "core/guard.h"
#include "core/paths.h"
#include "core/unique_fd.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "export/html.h"
#include "export/pdf_join.h"

extern char** environ;

namespace sarvik::exporting {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A result of this size or less is no PDF: Chromium leaves an empty or
// one-blank-page file when it failed to load the page.
constexpr std::uintmax_t kBlankPdfBytes = 2048;
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr std::size_t kStderrKeptBytes = 64 * 1024;
// After the browser's group is gone its pipe ends at once; this only bounds a
// process that left the group with the pipe still open.
constexpr auto kStderrGrace = std::chrono::seconds(2);

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

// Reads a pipe to its end on a thread of its own, keeping the newest bytes,
// so a browser that writes a lot never blocks on a full pipe.
class StderrDrain {
 public:
  explicit StderrDrain(UniqueFd pipe) : pipe_(std::move(pipe)) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
      wake_read_.reset(wake[0]);
      wake_write_.reset(wake[1]);
    }
    ::fcntl(pipe_.get(), F_SETFL, ::fcntl(pipe_.get(), F_GETFL) | O_NONBLOCK);
    thread_ = spawn_thread("pdf-stderr", [this] { run(); });
  }
  StderrDrain(const StderrDrain&) = delete;
  StderrDrain& operator=(const StderrDrain&) = delete;
  ~StderrDrain() { stop(); }

  // Waits a little for the end of the pipe, then stops reading; the kept
  // bytes as UTF-8 text, or empty when they are not.
  std::string finish() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ended_cv_.wait_for(lock, kStderrGrace, [this] { return ended_; });
    }
    stop();
    std::string_view kept = kept_;
    // The cut may have split a character.
    while (kept.size() == kStderrKeptBytes && !kept.empty() && (static_cast<unsigned char>(kept[0]) & 0xC0) == 0x80)
      kept.remove_prefix(1);
    return utf8::is_valid(kept) ? std::string(kept) : std::string();
  }

 private:
  void run() {
    std::array<char, 16 * 1024> buffer;
    for (;;) {
      pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
      const int ready = ::poll(fds, wake_read_.valid() ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      const ssize_t n = ::read(pipe_.get(), buffer.data(), buffer.size());
      if (n > 0) {
        keep(std::string_view(buffer.data(), std::size_t(n)));
        continue;
      }
      if (n == 0) break;
      if (errno == EINTR || errno == EAGAIN) {
        if (fds[1].revents != 0) break;  // told to stop, nothing left to read
        continue;
      }
      break;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    ended_cv_.notify_all();
  }

  void keep(std::string_view bytes) {
    kept_.append(bytes);
    if (kept_.size() > 2 * kStderrKeptBytes) kept_.erase(0, kept_.size() - kStderrKeptBytes);
  }

  void stop() {
    if (!thread_.joinable()) return;
    if (wake_write_.valid()) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), &byte, 1);
    }
    thread_.join();
    if (kept_.size() > kStderrKeptBytes) kept_.erase(0, kept_.size() - kStderrKeptBytes);
  }

  UniqueFd pipe_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::string kept_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::thread thread_;
};

// The attributes and file actions of one posix_spawn call.
struct SpawnAttributes {
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Kills the group whose leader `pid` is (still unreaped, so the group's id
// cannot have been reused) and reaps the leader.
Result<int> kill_group_and_reap(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return error("Chromium wait failed: " + system_text(errno));
  }
  return exit_code_of(status);
}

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

// Size of a regular file, or none when it can't be inspected.
std::optional<std::uintmax_t> regular_file_size(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return std::nullopt;
  return size;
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
  // The error text, given where the kept page is.
  std::function<std::string(const fs::path& page)> message;
};

struct PartJob {
  PagePart part;
  fs::path page, profile, printed;
  PartOutcome outcome;
};

// Writes one part's page and prints it, with the second headless mode when
// the first left no PDF.
PartOutcome print_part(const PartJob& job, const ExportRecording& recording, const std::vector<db::StepRow>& steps,
                       const CropSet& crop, const fs::path& browser, std::chrono::milliseconds time_limit,
                       const std::atomic<bool>& stop) {
  const PartOutcome stopped{false, true, false, {}};
  if (stop) return stopped;
  if (auto written = write_export_html_part(job.page, recording, steps, job.part, crop, kPdfPictureWidth); !written) {
    std::string text = "Failed to write temp HTML: " + written.error();
    return {false, false, false, [text](const fs::path&) { return text; }};
  }
  const auto not_finished = [&](const std::string& reason) {
    if (stop) return stopped;
    return PartOutcome{false, false, true, [reason](const fs::path& page) {
                         return reason + "（临时 HTML 已保留供诊断：" + page.string() + "）";
                       }};
  };
  std::error_code ec;
  const std::string url = file_url(fs::absolute(job.page, ec));
  auto run = run_browser_print_to_pdf(browser, "--headless=new", job.profile, url, job.printed, time_limit, &stop);
  if (!run) return not_finished(run.error());
  const auto first_size = regular_file_size(job.printed);
  if (!first_size || *first_size <= kBlankPdfBytes) {
    fs::remove(job.printed, ec);
    run = run_browser_print_to_pdf(browser, "--headless", job.profile, url, job.printed, time_limit, &stop);
    if (!run) return not_finished(run.error());
  }
  const std::string output_text(utf8::trim(run->stderr_text));
  if (run->exit_code != 0)
    return {false, false, true,
            [output_text](const fs::path&) { return "Chromium PDF conversion failed: " + output_text; }};
  const auto size = regular_file_size(job.printed);
  if (!size || *size <= kBlankPdfBytes) {
    return {false, false, true, [output_text](const fs::path& page) {
              std::string text =
                  "PDF 导出异常：Chromium 正常退出但未生成有效 PDF（产物缺失或为空白页）。原始 HTML 已保留在 " +
                  page.string() + "，请将该文件连同此提示反馈给开发者。";
              if (!output_text.empty()) text += " Chromium 输出：" + output_text;
              return text;
            }};
  }
  return {true, false, false, {}};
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

Result<BrowserRun> run_browser_print_to_pdf(const fs::path& browser, std::string_view headless_switch,
                                            const fs::path& profile_dir, const std::string& page_url,
                                            const fs::path& output_path, std::chrono::milliseconds time_limit,
                                            const std::atomic<bool>* stop) {
  std::vector<std::string> args = {browser.string(), std::string(headless_switch), "--disable-gpu"};
  // The sandbox refuses to start as root; anyone else keeps it.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  for (const char* flag : {"--no-first-run", "--disable-extensions", "--no-pdf-header-footer",
                           // An export opens no connection of its own.
                           "--disable-background-networking", "--disable-component-update", "--disable-sync"})
    args.push_back(flag);
  args.push_back("--user-data-dir=" + profile_dir.string());
  args.push_back("--print-to-pdf=" + output_path.string());
  args.push_back(page_url);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return error("Failed to launch Chromium: " + system_text(errno));
  UniqueFd read_end(ends[0]), write_end(ends[1]);

  SpawnAttributes spawn;
  ::posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), STDERR_FILENO);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Its own process group, so a time-out can end every process it started;
  // no signal blocked or ignored because this program's threads block some.
  ::posix_spawnattr_setpgroup(&spawn.attr, 0);
  ::posix_spawnattr_setsigmask(&spawn.attr, &none);
  ::posix_spawnattr_setsigdefault(&spawn.attr, &all);
  ::posix_spawnattr_setflags(&spawn.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &spawn.actions, &spawn.attr, argv.data(), environ);
  write_end.reset();
  if (rc != 0) return error("Failed to launch Chromium: " + system_text(rc));

  StderrDrain drain(std::move(read_end));
  const Clock::time_point start = Clock::now();
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      const std::string reason = system_text(errno);
      (void)kill_group_and_reap(pid);
      return error("Chromium wait failed: " + reason);
    }
    if (info.si_pid != 0) {
      // The print is done; helpers still running are of no use any more.
      SARVIK_ASSIGN_OR_RETURN(const int exit_code, kill_group_and_reap(pid));
      return BrowserRun{exit_code, drain.finish()};
    }
    if (stop && stop->load()) {
      SARVIK_TRY(kill_group_and_reap(pid));
      drain.finish();
      return error("stopped");
    }
    if (Clock::now() - start > time_limit) {
      SARVIK_TRY(kill_group_and_reap(pid));
      drain.finish();
      return error("PDF 导出超时：Chromium 未在 " +
                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()) +
                   " 秒内完成渲染，已终止");
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::vector<PagePart> pdf_parts(std::size_t steps, unsigned browsers) {
  const std::size_t count =
      std::clamp<std::size_t>((steps + kPdfStepsPerPart - 1) / kPdfStepsPerPart, 1, std::max(1u, browsers));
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
  const auto browser = find_browser(options.browsers);
  if (!browser) return error("未找到 Chromium，无法导出 PDF");
  remove_older_pdf_work(paths::temp_dir(), false);

  auto work_dir = make_work_dir();
  if (!work_dir) return error("Failed to write temp HTML: " + work_dir.error());
  std::error_code ec;
  const unsigned browsers = options.max_browsers ? options.max_browsers : std::thread::hardware_concurrency();
  const std::vector<PagePart> parts = pdf_parts(steps.size(), browsers);
  const bool whole = parts.size() == 1;

  // The browser prints beside the output and the result replaces it only
  // once it is known to be a PDF, so a failed print leaves an earlier file.
  const fs::path output = fs::absolute(output_path, ec);
  const fs::path printed =
      output.parent_path() / ("." + output.filename().string() + "." + new_uuid_v4().substr(0, 8) + ".part");
  std::vector<PartJob> jobs(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string suffix = whole ? "" : "_" + std::to_string(i + 1);
    jobs[i].part = parts[i];
    jobs[i].page = *work_dir / ("sarvik_pdf_" + safe_id(recording.id) + suffix + ".html");
    jobs[i].profile = *work_dir / ("profile" + suffix);
    jobs[i].printed = whole ? printed : *work_dir / ("part" + suffix + ".pdf");
  }

  std::atomic<bool> stop{false};
  const auto run_job = [&](PartJob& job) {
    job.outcome = print_part(job, recording, steps, crop, *browser, options.time_limit, stop);
    if (!job.outcome.ok) stop = true;
  };
  if (whole) {
    run_job(jobs[0]);
  } else {
    std::vector<std::thread> threads;
    for (PartJob& job : jobs) threads.push_back(spawn_thread("pdf-part", [&run_job, &job] { run_job(job); }));
    for (std::thread& t : threads) t.join();
  }

  // The first part that failed of itself, not because another one did.
  const PartJob* failed = nullptr;
  for (const PartJob& job : jobs)
    if (!job.outcome.ok && !job.outcome.stopped) {
      failed = &job;
      break;
    }
  if (failed) {
    for (const PartJob& job : jobs) {
      fs::remove_all(job.profile, ec);
      fs::remove(job.printed, ec);
      if (&job != failed) fs::remove(job.page, ec);
    }
    if (!failed->outcome.keeps_page) {
      fs::remove_all(*work_dir, ec);
      return error(failed->outcome.message({}));
    }
    return error(failed->outcome.message(keep_failed_work(*work_dir, failed->page)));
  }

  Result<void> joined;
  if (!whole) {
    std::vector<fs::path> printed_parts;
    for (const PartJob& job : jobs) printed_parts.push_back(job.printed);
    joined = join_pdfs(printed_parts, printed);
    if (!joined) joined = error("Failed to join the PDF parts: " + joined.error());
  }
  if (joined) {
    fs::rename(printed, output, ec);
    if (ec) joined = error("Failed to write PDF: " + ec.message());
  }
  fs::remove(printed, ec);
  fs::remove_all(*work_dir, ec);
  return joined;
}

}  // namespace sarvik::exporting
