#pragma once
// Which program an event or a window belongs to. Pure queries: every failure
// is a plain false or absent answer, so callers can filter with them on the
// hot path of every input event.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace sarvik::recorder {

// The file name part of an executable path (after the last '\' or '/').
std::string_view process_name_from_path(std::string_view path);

std::optional<std::string> process_name_of_pid(const platform::Platform& platform, platform::ProcessId pid);

// True for this program's own process. Compared by process id, so another
// program that happens to carry our executable's name is not taken for us.
bool is_own_process(const platform::Platform& platform, platform::ProcessId pid);

// The office family containing `name` (ASCII case ignored), else {name}.
std::vector<std::string> process_family(std::string_view name);

// Whether `path` is a file only a web engine maps: Chromium's ICU data
// (every browser and application built on Chromium maps it: Chrome, Edge,
// Electron, CEF, Qt WebEngine), CEF's library or Gecko's.
bool is_web_engine_file(std::string_view path);

// Whether process `pid` is a web browser's or an application's built on a
// browser's engine: one started while the session's accessibility was off
// exposes no element of its pages. Its executable's name tells a browser;
// the engine mapped into its memory tells one under any name, an
// application built on it and a sandboxed one.
bool is_browser(const platform::Platform& platform, platform::ProcessId pid);

bool matches_target_process(const platform::Platform& platform, platform::ProcessId pid, std::string_view target);

std::optional<std::string> foreground_window_title(const platform::Platform& platform);

// The foreground window as one input event saw it. A step built from the
// event names this title, however long the event waited to be handled.
struct ForegroundWindow {
  std::optional<platform::WindowId> window;  // absent: no foreground window
  platform::ProcessId pid = 0;               // 0: none, or not readable
  std::optional<std::string> title;          // absent: none, empty or unreadable
};
// `at`: where a mouse event happened, for a focus that follows the pointer.
ForegroundWindow read_foreground_window(const platform::Platform& platform,
                                        std::optional<platform::Point> at = std::nullopt);

bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view text);

}  // namespace sarvik::recorder
