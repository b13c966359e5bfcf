#pragma once
// The debug log and the panic log: append-only files in the log folder
// (paths::log_dir()). Both are best-effort and silent: when the folder is
// missing or a write fails, nothing happens and the caller goes on.

#include <string>
#include <string_view>

namespace sarvik {

// Appends `text` and a line feed to sarvik_debug.log, unchanged.
void debug_log(std::string_view text);

// One line of the program's log on standard error, "[tag] line", written in
// one piece so lines of threads running side by side never interleave. CR
// and LF in `line` become blanks and other controls are escaped (one_line): log lines carry window titles,
// ids and error texts from outside, which must not start a line of their own.
void log(std::string_view tag, std::string_view line);

// A log line held back for a case that may not come; an empty tag logs nothing.
struct LogLine {
  std::string_view tag;
  std::string_view line;
};

// `text` with every CR and LF replaced by a blank and every other control
// character but tab (C0, DEL and U+0080 to U+009F) written as "\x1b" or
// "\u009b", for texts from outside the program that go into a one-line log
// entry and must neither start a forged line nor send the terminal commands.
std::string one_line(std::string_view text);

struct PanicInfo {
  std::string message;  // empty when the failure carried no text
  std::string file;
  unsigned line = 0;
  unsigned column = 0;
  std::string stack_trace;
  std::string thread_name;
};

// The record sarvik_panic.log receives for one panic.
std::string format_panic_record(const PanicInfo& info);

// Appends the record to sarvik_panic.log, then writes the default report to
// standard error, in that order.
void write_panic_log(const PanicInfo& info);

}  // namespace sarvik
