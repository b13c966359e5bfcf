#include "export/browser_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "core/guard.h"
#include "core/spawn.h"
#include "core/utf8.h"

namespace sarvik::exporting {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t kStderrKeptBytes = 64 * 1024;
// How often a wait looks at the caller's stop flag.
constexpr auto kStopPoll = std::chrono::milliseconds(100);
// How often a waiting call looks at the browser's processor time: a look
// reads every process's stat file.
constexpr auto kCpuLook = std::chrono::seconds(1);

std::string system_text(int code) { return std::error_code(code, std::generic_category()).message(); }

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::chrono::nanoseconds group_cpu_time(pid_t pgid) {
  static const long ticks_per_second = std::max(1L, ::sysconf(_SC_CLK_TCK));
  std::uint64_t ticks = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The name in parentheses may hold spaces and parentheses of its own.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // From the state on: state ppid pgrp ... utime stime cutime cstime
    // (fields 3, 4, 5, ... 14 to 17 of proc(5)).
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long long ppid = 0, group = 0;
    if (!(fields >> state >> ppid >> group) || group != pgid) continue;
    std::string skip;
    for (int field = 6; field <= 13; ++field) fields >> skip;
    unsigned long long times[4] = {};
    if (fields >> times[0] >> times[1] >> times[2] >> times[3])
      for (const unsigned long long t : times) ticks += t;
  }
  return std::chrono::nanoseconds(std::int64_t(ticks * (1'000'000'000ULL / std::uint64_t(ticks_per_second))));
}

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

  // Waits up to `grace` for the end of the pipe (the browser's group is gone
  // by then, so it ends at once unless a process left the group).
  void wait_ended(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_cv_.wait_for(lock, grace, [this] { return ended_; });
  }

  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string_view kept = kept_;
    if (kept.size() > kStderrKeptBytes) kept.remove_prefix(kept.size() - kStderrKeptBytes);
    // The cut may have split a character.
    while (!kept.empty() && (static_cast<unsigned char>(kept[0]) & 0xC0) == 0x80) kept.remove_prefix(1);
    kept = utf8::trim(kept);
    return utf8::is_valid(kept) ? std::string(kept) : std::string();
  }

  void stop() {
    if (!thread_.joinable()) return;
    if (wake_write_.valid()) {
      const char byte = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), &byte, 1);
    }
    thread_.join();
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
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.append(buffer.data(), std::size_t(n));
        if (kept_.size() > 2 * kStderrKeptBytes) kept_.erase(0, kept_.size() - kStderrKeptBytes);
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

  UniqueFd pipe_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  mutable std::mutex mutex_;
  std::string kept_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::thread thread_;
};

Result<std::unique_ptr<PipeBrowser>> PipeBrowser::start(const fs::path& browser, const fs::path& profile_dir,
                                                        std::chrono::milliseconds stall_limit) {
  std::vector<std::string> args = {browser.string(), "--headless=new", "--disable-gpu"};
  // The sandbox refuses to start as root; anyone else keeps it.
  if (::geteuid() == 0) args.push_back("--no-sandbox");
  for (const char* flag : {"--no-first-run", "--disable-extensions",
                           // An export opens no connection of its own.
                           "--disable-background-networking", "--disable-component-update", "--disable-sync",
                           // The protocol on fds 3 and 4 instead of a TCP port.
                           "--remote-debugging-pipe"})
    args.push_back(flag);
  args.push_back("--user-data-dir=" + profile_dir.string());
  args.push_back("about:blank");
  const auto launch_error = [](int code) { return error("Failed to launch Chromium: " + system_text(code)); };
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return launch_error(errno);
  UniqueFd stderr_read(ends[0]), stderr_write(ends[1]);
  // One socket both ways: the browser reads fd 3 and writes fd 4, and a
  // socket lets this side write without SIGPIPE once the browser is gone.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return launch_error(errno);
  UniqueFd ours(pair[0]), theirs(pair[1]);

  // Nothing else of this process reaches the browser: not the page's
  // connections to the bridge, not the database. Its own process group, so
  // that ending it ends every process it started.
  ChildSetup setup;
  setup.descriptors = {{stderr_write.get(), STDERR_FILENO}, {theirs.get(), 3}, {theirs.get(), 4}};
  setup.own_process_group = true;
  pid_t pid = 0;
  const int rc = spawn_child(pid, args, setup);
  stderr_write.reset();
  theirs.reset();
  if (rc != 0) return launch_error(rc);
  return std::unique_ptr<PipeBrowser>(
      new PipeBrowser(pid, std::move(ours), std::move(stderr_read), profile_dir, stall_limit));
}

PipeBrowser::PipeBrowser(pid_t pid, UniqueFd socket, UniqueFd stderr_pipe, fs::path profile_dir,
                         std::chrono::milliseconds stall_limit)
    : pid_(pid),
      socket_(std::move(socket)),
      drain_(std::make_unique<StderrDrain>(std::move(stderr_pipe))),
      profile_dir_(std::move(profile_dir)),
      stall_limit_(stall_limit),
      last_progress_(Clock::now()),
      cpu_looked_at_(last_progress_) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_.reset(wake[0]);
    wake_write_.reset(wake[1]);
  }
  reader_ = spawn_thread("pdf-devtools", [this] { read_messages(); });
}

PipeBrowser::~PipeBrowser() {
  end();
  if (reader_.joinable()) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), &byte, 1);
    reader_.join();
  }
  drain_.reset();
}

int PipeBrowser::end() {
  // Not the send lock: a send to a browser that stopped reading ends only
  // once the browser is gone.
  std::lock_guard<std::mutex> end_lock(end_mutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reaped_) return exit_code_;
  }
  // The leader is still unreaped, so the group's id cannot have been reused.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  int code = -1;
  for (;;) {
    if (::waitpid(pid_, &status, 0) >= 0) {
      code = exit_code_of(status);
      break;
    }
    if (errno != EINTR) break;
  }
  drain_->wait_ended(std::chrono::seconds(2));
  remove_singleton_folder();
  std::lock_guard<std::mutex> lock(mutex_);
  reaped_ = true;
  gone_ = true;
  exit_code_ = code;
  changed_.notify_all();
  return code;
}

std::string PipeBrowser::stderr_text() const { return drain_->text(); }

void PipeBrowser::read_messages() {
  std::string pending;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
    const int ready = ::poll(fds, wake_read_.valid() ? 2 : 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents != 0 && (fds[0].revents & POLLIN) == 0)) break;
    const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      last_progress_ = Clock::now();
    }
    std::size_t from = pending.size();
    pending.append(buffer.data(), std::size_t(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\0', from)) != std::string::npos; from = start = end + 1)
      take(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
    if (pending.size() > kMaxBrowserMessageBytes) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = true;
  changed_.notify_all();
}

void PipeBrowser::take(std::string_view message) {
  json value = json::parse(message, nullptr, false);
  if (!value.is_object()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto id = value.find("id"); id != value.end() && id->is_number_integer()) {
    const auto key = id->get<std::int64_t>();
    replies_[key] = std::move(value);
  } else if (value.value("method", "") == "Page.lifecycleEvent" && value.contains("sessionId") &&
             value["sessionId"].is_string() && value.contains("params") && value["params"].is_object() &&
             value["params"].value("name", "") == "load") {
    loaded_.insert(value["sessionId"].get<std::string>() + "/" + value["params"].value("loaderId", ""));
  } else {
    return;
  }
  changed_.notify_all();
}

PipeBrowser::Failure PipeBrowser::patience_over(Clock::time_point since, Clock::time_point deadline) {
  const auto now = Clock::now();
  if (now >= deadline) return Failure::timed_out;
  if (stall_limit_.count() > 0 && now - std::max(since, last_progress_) >= stall_limit_) return Failure::stalled;
  return Failure::none;
}

void PipeBrowser::look_at_cpu(std::unique_lock<std::mutex>& lock) {
  const auto now = Clock::now();
  if (stall_limit_.count() <= 0 || now - cpu_looked_at_ < kCpuLook) return;
  const auto looked_before = cpu_looked_at_;
  const auto used_before = cpu_used_;
  // Claimed, so that the other waiters do not look as well meanwhile.
  cpu_looked_at_ = now;
  lock.unlock();
  const auto used = group_cpu_time(pid_);
  lock.lock();
  cpu_used_ = used;
  const auto busy_enough = std::chrono::duration_cast<std::chrono::nanoseconds>((now - looked_before) * kBusyShare);
  if (used - used_before >= busy_enough) last_progress_ = std::max(last_progress_, now);
}

PipeBrowser::Reply PipeBrowser::wait_for(const std::function<bool()>& done, Clock::time_point deadline,
                                         const std::atomic<bool>* stop, std::unique_lock<std::mutex>& lock,
                                         Clock::time_point since) {
  for (;;) {
    if (done()) return {};
    if (stop && stop->load()) return {Failure::stopped, "stopped", {}};
    if (gone_) return {Failure::gone, {}, {}};
    look_at_cpu(lock);
    if (done() || gone_) continue;
    if (const Failure over = patience_over(since, deadline); over != Failure::none) return {over, {}, {}};
    changed_.wait_for(lock, std::min<Clock::duration>(kStopPoll, deadline - Clock::now()));
  }
}

PipeBrowser::Reply PipeBrowser::call(std::string_view method, json params, const std::string& session,
                                     Clock::time_point deadline, const std::atomic<bool>* stop) {
  const auto since = Clock::now();
  std::int64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (gone_) return {Failure::gone, {}, {}};
    id = next_id_++;
  }
  json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  std::string text = message.dump();
  text.push_back('\0');
  if (const Failure failed = send_message(text, deadline, stop); failed != Failure::none) return {failed, {}, {}};
  std::unique_lock<std::mutex> lock(mutex_);
  Reply reply = wait_for([&] { return replies_.contains(id); }, deadline, stop, lock, since);
  if (!reply.ok()) return reply;
  json answer = std::move(replies_[id]);
  replies_.erase(id);
  if (const auto e = answer.find("error"); e != answer.end()) {
    std::string text_of_error = e->is_object() ? e->value("message", std::string()) : std::string();
    return {Failure::refused, text_of_error.empty() ? e->dump() : text_of_error, {}};
  }
  reply.result = answer.contains("result") ? std::move(answer["result"]) : json::object();
  return reply;
}

PipeBrowser::Failure PipeBrowser::send_message(std::string_view text, Clock::time_point deadline,
                                               const std::atomic<bool>* stop) {
  const auto since = Clock::now();
  const auto given_up = [&] {
    if (stop && stop->load()) return Failure::stopped;
    std::unique_lock<std::mutex> lock(mutex_);
    look_at_cpu(lock);
    return patience_over(since, deadline);
  };
  std::unique_lock<std::timed_mutex> send_lock(send_mutex_, std::defer_lock);
  while (!send_lock.try_lock_for(kStopPoll))
    if (const Failure failed = given_up(); failed != Failure::none) return failed;
  std::size_t sent = 0;
  Failure failed = Failure::none;
  while (sent < text.size()) {
    const ssize_t n = ::send(socket_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += std::size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if ((failed = given_up()) != Failure::none) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd out{socket_.get(), POLLOUT, 0};
      (void)::poll(&out, 1, int(std::clamp<std::int64_t>(left.count(), 1, kStopPoll.count())));
      continue;
    }
    failed = Failure::gone;
    break;
  }
  if (failed != Failure::none && sent > 0) {
    // The browser would read the next message as the rest of this one.
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    changed_.notify_all();
  }
  return failed;
}

// The profile's SingletonSocket link names the socket in a folder
// "org.chromium.Chromium.XXXXXX" of the temporary folder; only that folder
// goes, and only while it is a real folder of that name there.
void PipeBrowser::remove_singleton_folder() const {
  std::error_code ec;
  const fs::path socket = fs::read_symlink(profile_dir_ / "SingletonSocket", ec);
  if (ec) return;
  const fs::path folder = socket.parent_path();
  const std::string name = folder.filename().string();
  constexpr std::string_view kPrefix = "org.chromium.Chromium.";
  const bool ours_by_name =
      (name.starts_with(kPrefix) || name.starts_with("." + std::string(kPrefix))) && name.size() <= kPrefix.size() + 8;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec || !ours_by_name || (folder.parent_path() / "").lexically_normal() != (temp / "").lexically_normal()) return;
  if (fs::symlink_status(folder, ec).type() != fs::file_type::directory) return;
  fs::remove_all(folder, ec);
}

PipeBrowser::Reply PipeBrowser::wait_loaded(const std::string& session, const std::string& loader_id,
                                            Clock::time_point deadline, const std::atomic<bool>* stop) {
  const auto since = Clock::now();
  const std::string key = session + "/" + loader_id;
  std::unique_lock<std::mutex> lock(mutex_);
  Reply reply = wait_for([&] { return loaded_.contains(key); }, deadline, stop, lock, since);
  loaded_.erase(key);
  return reply;
}

}  // namespace sarvik::exporting
