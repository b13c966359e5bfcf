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
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      out.push_back(' ');
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      // ESC and the other controls would reach the terminal as commands.
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80) {
      // U+0080 to U+009F, the 8-bit controls (CSI among them).
      const auto d = static_cast<unsigned char>(text[++i]);
      out.append("\\u00").push_back(kHex[d >> 4]);
      out.push_back(kHex[d & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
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
