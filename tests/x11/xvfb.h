#pragma once
// A private Xvfb server for one test suite, on a display number it picks
// itself, and client processes started against it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace sarvik::testing {

// The first executable named `name` on $PATH.
inline std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// A child process with a pipe on its standard input and one on its standard
// output, in a process group of its own. It dies with the test process (a
// crashed test leaves no daemon holding CTest's pipes), inherits no other
// descriptor than `keep_fd`, and when destroyed its whole group is ended:
// SIGTERM, then SIGKILL for whatever is still there, so the daemons it
// started itself go with it.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool start(const std::vector<std::string>& argv, int keep_fd = -1) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]), ::close(in[1]);
      return false;
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t parent = ::getpid();
    const int max_fd = int(::sysconf(_SC_OPEN_MAX));
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      ::setpgid(0, 0);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd = 3; fd < max_fd && fd < 65536; ++fd)
        if (fd != keep_fd) ::close(fd);
      if (keep_fd >= 0) ::fcntl(keep_fd, F_SETFD, 0);
      ::execve(args[0], args.data(), environ);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    if (pid_ < 0) {
      stop();
      return false;
    }
    // Also here, so a stop right after the start finds the group.
    ::setpgid(pid_, pid_);
    return true;
  }

  // A line of the child's output, waiting up to `timeout_ms`.
  std::optional<std::string> read_line(int timeout_ms) {
    std::string line;
    for (;;) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
      char c;
      if (::read(stdout_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return line;
      line += c;
    }
  }

  int pid() const { return pid_; }

  // Writes `line` and a line feed to the child's standard input.
  bool write_line(const std::string& line) {
    const std::string data = line + "\n";
    return stdin_ >= 0 && ::write(stdin_, data.data(), data.size()) == ssize_t(data.size());
  }

  // Closes the child's standard input, which it then reads to its end.
  void close_input() {
    if (stdin_ >= 0) ::close(stdin_), stdin_ = -1;
  }

  // Waits up to `timeout_ms` for the child to end by itself; `status` gets
  // its wait status.
  bool wait_exit(int timeout_ms, int* status = nullptr) {
    for (int waited = 0; pid_ > 0; waited += 20) {
      if (::waitpid(pid_, status, WNOHANG) == pid_) {
        end_group();
        pid_ = -1;
        return true;
      }
      if (waited >= timeout_ms) return false;
      ::usleep(20000);
    }
    return true;
  }

  void stop() {
    if (stdin_ >= 0) ::close(stdin_), stdin_ = -1;
    if (stdout_ >= 0) ::close(stdout_), stdout_ = -1;
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      if (!wait_exit(15000)) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
  }

 private:
  // What the child started in its group and left behind.
  void end_group() { ::kill(-pid_, SIGKILL); }

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

// A session bus of the test's own, listening in `dir` and started as `bus`.
// It starts no services: one it started would outlive the test. Its
// address, or nothing when it did not come up.
inline std::optional<std::string> start_session_bus(Child& bus, const std::string& dbus_daemon,
                                                    const std::filesystem::path& dir) {
  const auto config = dir / "session.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\""
                           " eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  if (!bus.start({dbus_daemon, "--config-file=" + config.string(), "--nofork", "--print-address=1"}))
    return std::nullopt;
  auto address = bus.read_line(10000);
  if (!address || address->empty()) return std::nullopt;
  return address;
}

class Xvfb {
 public:
  // Absent when the Xvfb program is not installed.
  static std::optional<std::string> binary() { return find_program("Xvfb"); }

  // Starts the server; on success `display()` names it. `extra_args` go to
  // Xvfb as they are (e.g. "-extension", "RECORD").
  bool start(const std::string& screen = "1280x800x24", const std::vector<std::string>& extra_args = {}) {
    auto program = binary();
    if (!program) return false;
    // Xvfb writes its display number to this pipe once it accepts clients.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string fd_text = std::to_string(fds[1]);
    std::vector<std::string> argv{*program, "-displayfd", fd_text,      "-screen",   "0",          screen,  "-nolisten",
                                  "tcp",    "-br",        "+extension", "Composite", "+extension", "RANDR", "-noreset"};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    if (!server_.start(argv, fds[1])) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    ::close(fds[1]);
    std::string number;
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      char c;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }

  const std::string& display() const { return display_; }

 private:
  Child server_;
  std::string display_;
};

}  // namespace sarvik::testing
