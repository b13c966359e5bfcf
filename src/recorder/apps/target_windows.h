#pragma once
// The list of applications a recording can be limited to, and the short
// application names used in step titles.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.h"
#include "platform/platform.h"

namespace sarvik::recorder {

struct TargetWindow {
  std::uint64_t hwnd = 0;
  std::string title;         // as read, untrimmed
  std::string process_name;  // case as the system reports it
  std::string description;   // display name, or empty
};

// Every visible, titled top-level window of another program, topmost first.
std::vector<TargetWindow> list_windows(const platform::Platform& platform);

// One entry per program (the longest title wins), with its description, in
// the order each program first appeared. Never fails.
std::vector<TargetWindow> list_target_windows(const platform::Platform& platform);

json::OrderedValue target_windows_json(const std::vector<TargetWindow>& windows);

// The display name of a process name (ASCII case ignored), empty when unknown.
std::string_view app_description(std::string_view process_name);

// Number of entries in the description table, for tests of its shape.
std::size_t app_description_count();
std::size_t app_description_distinct_count();

// A window title without its application suffix (" - Microsoft Word", …)
// and document extension, truncated to `max` characters.
std::string normalize_app_name(std::string_view title, std::size_t max);

// The application part of a step title ("在「{}」中输入"): the window title
// without a browser's name, normalized to at most 10 characters.
std::string step_app_name(std::string_view window_title);

}  // namespace sarvik::recorder
