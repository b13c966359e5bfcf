#include "core/logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/paths.h"
#include "core/time.h"

namespace sarvik {

namespace {

// Opens, appends all of `data` (retrying interrupted writes) and closes. A
// missing folder makes open fail, so nothing is ever created outside it.
void append_to_log(const char* file_name, std::string_view data) {
  const auto path = paths::log_dir() / file_name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* at = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

void debug_log(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  append_to_log("sarvik_debug.log", line);
}

std::string one_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

std::string format_panic_record(const PanicInfo& info) {
  std::string record = "[" + format_local("%Y-%m-%d %H:%M:%S") + "] PANIC at ";
  record += info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column);
  record += ": " + info.message + "\n";
  record += info.stack_trace;
  if (!record.empty() && record.back() != '\n') record.push_back('\n');
  record += "\n";
  return record;
}

void write_panic_log(const PanicInfo& info) {
  append_to_log("sarvik_panic.log", format_panic_record(info));
  const std::string report = "thread '" + (info.thread_name.empty() ? std::string("<unnamed>") : info.thread_name) +
                             "' panicked at " + info.file + ":" + std::to_string(info.line) + ":" +
                             std::to_string(info.column) + ":\n" + info.message + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sarvik
