#pragma once
// The real program started headless in a test's own folder, reached over its
// loopback bridge like the page reaches it; its diagnostics join its output,
// so a test can wait for what the program reports.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/json_write.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

namespace sarvik::testing {

// What a shell command printed, without the line breaks at its end.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

class ProgramRun {
 public:
  static constexpr const char* kToken = "e2etoken0123456789";

  // The program's whole world is `home` (and `display` when given).
  // With `window`, the program opens its window on `display` instead of
  // running headless.
  bool start(const std::filesystem::path& program, const std::filesystem::path& home, const std::string& platform,
             const std::optional<std::string>& display = std::nullopt, bool window = false) {
    if (display) env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", *display));
    env_.push_back(std::make_unique<ScopedEnv>("HOME", home.string()));
    for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      env_.push_back(std::make_unique<ScopedEnv>(name, (home / name).string()));
    env_.push_back(std::make_unique<ScopedEnv>("SARVIK_PLATFORM", platform));
    env_.push_back(std::make_unique<ScopedEnv>("SARVIK_BRIDGE_TOKEN", kToken));
    const std::string command = window ? "exec \"$0\" --port 0 2>&1" : "exec \"$0\" --headless --port 0 2>&1";
    if (!app_.start({"/bin/sh", "-c", command, program.string()})) return false;
    const std::regex bridge_line(R"(\[bridge\] http://127\.0\.0\.1:(\d+)/)");
    std::smatch m;
    auto line = wait_for_output("[bridge] ");
    if (!line || !std::regex_search(*line, m, bridge_line)) return false;
    port_ = std::stoi(m[1]);
    return port_ != 0;
  }

  // One command over the bridge: its value, or a failure with its error.
  json::Value invoke(const std::string& cmd, const json::Value& args) {
    httplib::Client http("127.0.0.1", port_);
    // A loaded machine answers an export or a load slowly.
    http.set_read_timeout(120, 0);
    const std::string body = json::Value{{"cmd", cmd}, {"args", args}}.dump();
    auto res = http.Post("/ipc", {{"X-Sarvik-Token", kToken}}, body, "application/json");
    if (!res) {
      ADD_FAILURE() << cmd << ": no answer";
      return nullptr;
    }
    auto answer = json::parse_strict(res->body);
    if (!answer) {
      ADD_FAILURE() << cmd << ": " << res->body;
      return nullptr;
    }
    EXPECT_EQ((*answer)["ok"], true) << cmd << ": " << res->body;
    return (*answer)["value"];
  }

  // The first line of the program's output that holds `text`, read within
  // 120 s (a loaded machine starts the program slowly); the lines before it
  // are passed over.
  std::optional<std::string> wait_for_output(const std::string& text) {
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = app_.read_line(1000);
      if (line) transcript_ += *line + "\n";
      if (line && line->find(text) != std::string::npos) return line;
    }
    return std::nullopt;
  }

  // Reads and drops the program's output for `span`, so a chatty program
  // never blocks on a full pipe while a test waits.
  void pass_output(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (auto line = app_.read_line(int(std::max<std::int64_t>(1, left.count())))) transcript_ += *line + "\n";
    }
  }

  int pid() const { return app_.pid(); }
  int port() const { return port_; }

  // Sends `signal` and reads the output until the program has ended, at most
  // `timeout`; its wait status, or absent when it did not end.
  std::optional<int> end_with(int signal, std::chrono::milliseconds timeout) {
    ::kill(app_.pid(), signal);
    return wait_for_end(timeout);
  }
  std::optional<int> wait_for_end(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (auto line = app_.read_line(100)) transcript_ += *line + "\n";
      int status = 0;
      if (app_.wait_exit(0, &status)) {
        while (auto rest = app_.read_line(200)) transcript_ += *rest + "\n";
        return status;
      }
    }
    return std::nullopt;
  }

  // Every line read from the program so far.
  const std::string& transcript() const { return transcript_; }

 private:
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  Child app_;
  int port_ = 0;
  std::string transcript_;
};

}  // namespace sarvik::testing
