#include "platform/linux/atspi_accessibility.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "core/logs.h"
#include "core/spawn.h"
#include "platform/linux/a11y_status.h"
#include "platform/linux/atspi_helper/bus.h"

namespace sarvik::platform::atspi {

namespace {

using namespace std::chrono_literals;

// The helper gives each request a second; this leaves room for the lines'
// way. The first answer also waits for the helper to start and find the bus.
constexpr auto kAnswerTimeout = 1500ms;
constexpr auto kFirstAnswerTimeout = 4000ms;
// A helper that ended is started again no sooner than this, so a helper that
// cannot run costs one attempt now and then, not one per request.
constexpr auto kRestartDelay = 3s;
constexpr auto kExitWait = 500ms;

}  // namespace

std::filesystem::path helper_path(const std::filesystem::path& program) {
  std::error_code ec;
  const auto beside = program.parent_path() / "sarvik-atspi";
  if (!program.empty() && std::filesystem::is_regular_file(beside, ec)) return beside;
  return SARVIK_ATSPI_HELPER_BUILT;
}

AtspiAccessibility::AtspiAccessibility(std::optional<std::string> display_name,
                                       std::optional<std::filesystem::path> helper)
    : display_name_(std::move(display_name)) {
  if (helper) {
    helper_ = std::move(*helper);
  } else {
    std::error_code ec;
    helper_ = helper_path(std::filesystem::read_symlink("/proc/self/exe", ec));
  }
}

AtspiAccessibility::~AtspiAccessibility() {
  std::lock_guard<std::mutex> held(mutex_);
  stop_helper();
}

pid_t AtspiAccessibility::helper_pid() {
  std::lock_guard<std::mutex> held(mutex_);
  return pid_;
}

bool AtspiAccessibility::start_helper() {
  if (std::chrono::steady_clock::now() < restart_after_) return false;
  if (!bus_announced(display_name_)) return false;
  restart_after_ = std::chrono::steady_clock::now() + kRestartDelay;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  // Its socket as its input and output; signals the program keeps blocked
  // for its main thread are the helper's to take.
  const std::string program = helper_.string();
  pid_t pid = -1;
  const int rc =
      spawn_child(pid, {program, display_name_.value_or("")}, {{{pair[1], STDIN_FILENO}, {pair[1], STDOUT_FILENO}}});
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    debug_log("[a11y] helper " + program + " did not start: " + std::strerror(rc));
    return false;
  }
  pid_ = pid;
  socket_ = pair[0];
  received_.clear();
  first_answer_ = true;
  return true;
}

void AtspiAccessibility::stop_helper() {
  if (socket_ >= 0) ::close(socket_), socket_ = -1;
  if (pid_ <= 0) return;
  // Its input has ended, so it leaves by itself; one stuck on the bus is ended.
  const auto until = std::chrono::steady_clock::now() + kExitWait;
  while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  pid_ = -1;
}

std::optional<json::Value> AtspiAccessibility::ask(Request request) {
  std::lock_guard<std::mutex> held(mutex_);
  if (socket_ < 0 && !start_helper()) return std::nullopt;
  request.id = ++next_id_;
  const std::string line = request_line(request);
  for (std::size_t sent = 0; sent < line.size();) {
    const ssize_t n = ::send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      stop_helper();
      return std::nullopt;
    }
    sent += std::size_t(n);
  }
  const auto until = std::chrono::steady_clock::now() + (first_answer_ ? kFirstAnswerTimeout : kAnswerTimeout);
  first_answer_ = false;
  for (;;) {
    // Answers to requests that timed out earlier come first; they are passed over.
    for (auto end = received_.find('\n'); end != std::string::npos; end = received_.find('\n')) {
      auto answer = read_answer(std::string_view(received_).substr(0, end));
      received_.erase(0, end + 1);
      if (answer && answer->id == request.id) {
        if (answer->late) ++unanswered_;
        return std::move(answer->value);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ++unanswered_;
      return std::nullopt;
    }
    pollfd p{socket_, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      ++unanswered_;
      return std::nullopt;
    }
    if (ready < 0) return std::nullopt;
    char buf[65536];
    const ssize_t n = ::recv(socket_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      debug_log("[a11y] the accessibility helper ended; started again at a later request");
      stop_helper();
      return std::nullopt;
    }
    received_.append(buf, std::size_t(n));
  }
}

std::uint64_t AtspiAccessibility::unanswered() { return unanswered_.load(); }

bool AtspiAccessibility::text_pattern_available() {
  auto v = ask({0, Op::text_pattern_available});
  return v && read_bool_answer(*v);
}

std::optional<FocusedText> AtspiAccessibility::focused_text() {
  auto v = ask({0, Op::focused_text});
  return v ? read_focused_text(*v) : std::nullopt;
}

std::optional<std::vector<FocusedText>> AtspiAccessibility::focus_history(MonoTime from, MonoTime to) {
  Request request{0, Op::focus_history};
  request.from = from;
  request.to = to;
  auto v = ask(request);
  return v ? read_focus_history(*v) : std::nullopt;
}

std::optional<std::string> AtspiAccessibility::document_text() {
  auto v = ask({0, Op::document_text});
  return v ? read_text_answer(*v) : std::nullopt;
}

std::optional<std::vector<SelectedRange>> AtspiAccessibility::selection() {
  auto v = ask({0, Op::selection});
  return v ? read_selection(*v) : std::nullopt;
}

std::optional<PixelRect> AtspiAccessibility::focused_element_rect() {
  auto v = ask({0, Op::focused_element_rect});
  return v ? read_rect(*v) : std::nullopt;
}

std::optional<ElementAtPoint> AtspiAccessibility::element_at(Point point, ProcessId pid) {
  auto v = ask({0, Op::element_at, point, pid});
  return v ? read_element(*v) : std::nullopt;
}

std::vector<WindowField> AtspiAccessibility::window_fields(ProcessId pid) {
  auto v = ask({0, Op::window_fields, {}, pid});
  return v ? read_fields(*v) : std::vector<WindowField>{};
}
std::optional<bool> AtspiAccessibility::session_accessibility() { return read_session_a11y_enabled(); }

bool AtspiAccessibility::set_session_accessibility(bool on) { return write_session_a11y_enabled(on); }

void AtspiAccessibility::rest() {
  std::lock_guard<std::mutex> held(mutex_);
  if (pid_ <= 0) return;
  stop_helper();
  // Ended on purpose, not failed: no wait before the next start.
  restart_after_ = {};
}

}  // namespace sarvik::platform::atspi
