#pragma once
// A headless Chromium driven over its DevTools protocol on a private socket
// pair (fds 3 and 4 of the browser, no port anyone else could reach), so that
// one browser started once prints many pages at the same time. The browser
// runs in a process group of its own; the object kills and reaps the whole
// group when it goes, so no renderer outlives it, and removes the folder of
// the singleton socket it made in the temporary folder, which a killed
// browser cannot.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "core/result.h"
#include "core/unique_fd.h"

namespace sarvik::exporting {

// The largest protocol message taken from the browser: a printed part of a
// few dozen screenshots is tens of MiB in Base64.
inline constexpr std::size_t kMaxBrowserMessageBytes = std::size_t(256) << 20;

class StderrDrain;

// The share of one core below which a browser that sends nothing counts as
// doing nothing: an idle Chromium uses well under it, one that lays out or
// prints a page (even when held to a small share of a busy machine) more.
inline constexpr double kBusyShare = 0.02;

// The processor time used so far by the processes of group `pgid`, those
// they reaped included; zero when none can be read.
std::chrono::nanoseconds group_cpu_time(pid_t pgid);

class PipeBrowser {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Failure {
    none,
    stopped,    // the caller's stop flag became true
    timed_out,  // the deadline passed without a reply
    stalled,    // the browser showed no progress for its stall limit
    gone,       // the browser closed its end or exited
    refused,    // the browser answered with an error; `text` is its message
  };
  struct Reply {
    Failure failure = Failure::none;
    std::string text;
    nlohmann::json result;
    bool ok() const { return failure == Failure::none; }
  };

  // Starts `browser` headless with its profile in `profile_dir`. Error
  // "Failed to launch Chromium: " and the system's text. A wait of a call
  // also ends, as stalled, once the browser has shown no progress for
  // `stall_limit` (zero: never): no bytes came back and its process group
  // used less than kBusyShare of one core. A busy machine slows a working
  // browser down without stalling it, while one stuck for good still ends
  // before its deadline.
  static Result<std::unique_ptr<PipeBrowser>> start(const std::filesystem::path& browser,
                                                    const std::filesystem::path& profile_dir,
                                                    std::chrono::milliseconds stall_limit = {});
  PipeBrowser(const PipeBrowser&) = delete;
  PipeBrowser& operator=(const PipeBrowser&) = delete;
  ~PipeBrowser();

  // Sends one command (to the browser, or to an attached page's `session`)
  // and waits for its reply until `deadline` or `stop`; safe from any thread.
  // A browser that stops reading holds the send no longer than that either;
  // a message it took only in part leaves the channel gone.
  Reply call(std::string_view method, nlohmann::json params, const std::string& session, Clock::time_point deadline,
             const std::atomic<bool>* stop);
  // Waits for the load of the document that Page.navigate on `session` gave
  // `loader_id`, told by the lifecycle events the page was asked for.
  Reply wait_loaded(const std::string& session, const std::string& loader_id, Clock::time_point deadline,
                    const std::atomic<bool>* stop);

  // Kills the browser's group and reaps it; its exit code (128 + the signal
  // for one killed by a signal), or -1 when it could not be told.
  int end();
  // The last 64 KiB of the browser's standard error, trimmed; empty when not
  // valid UTF-8. Whole only once end() has returned.
  std::string stderr_text() const;

 private:
  PipeBrowser(pid_t pid, UniqueFd socket, UniqueFd stderr_pipe, std::filesystem::path profile_dir,
              std::chrono::milliseconds stall_limit);
  void read_messages();
  Failure send_message(std::string_view text, Clock::time_point deadline, const std::atomic<bool>* stop);
  void remove_singleton_folder() const;
  void take(std::string_view message);
  Reply wait_for(const std::function<bool()>& done, Clock::time_point deadline, const std::atomic<bool>* stop,
                 std::unique_lock<std::mutex>& lock, Clock::time_point since);
  // With `mutex_` held: timed_out past `deadline`, stalled without progress
  // since `since` (or since the last progress when later), else none.
  Failure patience_over(Clock::time_point since, Clock::time_point deadline);
  // Notes progress when the group's processor time grew enough since the
  // last look, at most once per look interval; unlocks `lock` meanwhile.
  void look_at_cpu(std::unique_lock<std::mutex>& lock);

  pid_t pid_;
  UniqueFd socket_;
  UniqueFd wake_read_, wake_write_;
  std::unique_ptr<StderrDrain> drain_;
  std::filesystem::path profile_dir_;
  // One message on the socket at a time; held only while the socket takes it.
  std::timed_mutex send_mutex_;
  // One caller of end() at a time.
  std::mutex end_mutex_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t next_id_ = 1;
  std::map<std::int64_t, nlohmann::json> replies_;
  std::set<std::string> loaded_;
  bool gone_ = false;
  bool reaped_ = false;
  const std::chrono::milliseconds stall_limit_;
  Clock::time_point last_progress_;
  Clock::time_point cpu_looked_at_;
  std::chrono::nanoseconds cpu_used_{0};
  int exit_code_ = -1;
  std::thread reader_;
};

}  // namespace sarvik::exporting
