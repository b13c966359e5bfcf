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

void log(std::string_view tag, std::string_view line) {
  std::string out;
  out.reserve(tag.size() + line.size() + 4);
  out.append("[").append(tag).append("] ").append(one_line(line)).push_back('\n');
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

namespace {

// file:line:column. Built by appending: GCC 12 warns falsely (-Wrestrict) on
// chains of string concatenations in optimised builds.
std::string location_text(const PanicInfo& info) {
  std::string out = info.file;
  out.append(":").append(std::to_string(info.line)).append(":").append(std::to_string(info.column));
  return out;
}

}  // namespace

std::string format_panic_record(const PanicInfo& info) {
  std::string record = "[";
  record.append(format_local("%Y-%m-%d %H:%M:%S")).append("] PANIC at ").append(location_text(info));
  record.append(": ").append(info.message).append("\n").append(info.stack_trace);
  if (record.back() != '\n') record.push_back('\n');
  record.push_back('\n');
  return record;
}

void write_panic_log(const PanicInfo& info) {
  append_to_log("sarvik_panic.log", format_panic_record(info));
  std::string report = "thread '";
  report.append(info.thread_name.empty() ? "<unnamed>" : info.thread_name).append("' panicked at ");
  report.append(location_text(info)).append(":\n").append(info.message).append("\n");
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

}  // namespace sarvik
