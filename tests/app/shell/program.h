#pragma once
// The real program (SARVIK_BIN) run headless on the simulated platform in a
// home of its own, for tests that drive it through its bridge.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sarvik::testing {

// The environment of a run of the program whose every folder lies in `root`,
// on the simulated platform.
inline std::vector<std::string> home_env(const TempDir& root) {
  return {"PATH=/usr/bin:/bin",
          "LANG=C.UTF-8",
          "HOME=" + root.path().string(),
          "XDG_DATA_HOME=" + (root / "data").string(),
          "XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_STATE_HOME=" + (root / "state").string(),
          "XDG_RUNTIME_DIR=" + root.path().string(),
          "SARVIK_PLATFORM=sim"};
}

// One run of the program in a home of its own, stopped when dropped.
class Program {
 public:
  Program(const TempDir& root, const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env = home_env(root);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv = {SARVIK_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    auto pointers = [](std::vector<std::string>& v) {
      std::vector<char*> out;
      for (auto& s : v) out.push_back(s.data());
      out.push_back(nullptr);
      return out;
    };
    auto envp = pointers(env);
    auto argp = pointers(argv);
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&pid_, SARVIK_BIN, &actions, nullptr, argp.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    stdout_ = out[0];
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }

  // The bridge's port and token from its start-up line.
  bool wait_for_bridge() {
    static const std::regex line(R"(\[bridge\] http://127\.0\.0\.1:(\d+)/\?token=([0-9A-Za-z]+))");
    std::string seen;
    char buf[512];
    while (true) {
      const ssize_t n = ::read(stdout_, buf, sizeof buf);
      if (n <= 0) return false;
      seen.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(seen, m, line)) {
        port_ = std::stoi(m[1]);
        token_ = m[2];
        return true;
      }
    }
  }

  // Sends `signal` and waits up to `limit` for the end; the wait status, or
  // none while it still runs.
  std::optional<int> end_with(int signal, std::chrono::milliseconds limit) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      ::usleep(20'000);
    }
    return std::nullopt;
  }

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return pid_; }

  // A command as the page sends it; the bridge's JSON reply.
  std::string invoke(const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(30, 0);
    auto reply = client.Post("/ipc", {{"X-Sarvik-Token", token_}}, body, "application/json");
    return reply ? reply->body : "no reply";
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  int port_ = 0;
  std::string token_;
};

}  // namespace sarvik::testing
