#include "recorder/apps/process_identity.h"

#include <algorithm>
#include <array>

namespace sarvik::recorder {

namespace {

// Each family counts as one target application: a recording of one member
// keeps the events of all of them. Linux builds of the same suites are members
// beside their Windows names.
const std::vector<std::string>& office_family() {
  static const std::vector<std::string> names{
      "winword.exe", "excel.exe",   "powerpnt.exe", "outlook.exe", "onenote.exe", "teams.exe", "soffice.bin", "soffice",
      "oosplash",    "libreoffice", "lowriter",     "localc",      "loimpress",   "lodraw",    "lomath",      "lobase"};
  return names;
}

const std::vector<std::string>& wps_family() {
  static const std::vector<std::string> names{"wps.exe", "et.exe", "wpp.exe", "wpspdf.exe", "wpscloudsvr.exe",
                                              "wps",     "et",     "wpp",     "wpspdf"};
  return names;
}

bool contains(const std::vector<std::string>& names, std::string_view lower) {
  return std::find(names.begin(), names.end(), lower) != names.end();
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view process_name_from_path(std::string_view path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::optional<std::string> process_name_of_pid(const platform::Platform& platform, platform::ProcessId pid) {
  if (pid == 0) return std::nullopt;
  auto path = platform.processes->executable_path(pid);
  if (!path) return std::nullopt;
  return std::string(process_name_from_path(*path));
}

bool is_own_process(const platform::Platform& platform, platform::ProcessId pid) {
  return pid != 0 && pid == platform.processes->own_pid();
}

std::vector<std::string> process_family(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (contains(wps_family(), lower)) return wps_family();
  if (contains(office_family(), lower)) return office_family();
  return {std::string(name)};
}

namespace {

bool is_browser_name(std::string_view name) {
  static constexpr std::string_view kBrowsers[] = {
      "chromium", "chromium-browser", "chrome",      "google-chrome", "google-chrome-stable",
      "firefox",  "firefox-esr",      "firefox-bin", "msedge",        "microsoft-edge",
      "brave",    "brave-browser",    "opera",       "vivaldi-bin",   "epiphany"};
  const std::string lower = ascii_lower(name);
  return std::find(std::begin(kBrowsers), std::end(kBrowsers), lower) != std::end(kBrowsers);
}

}  // namespace

bool is_web_engine_file(std::string_view path) {
  static constexpr std::string_view kEngineFiles[] = {"icudtl.dat", "libcef.so", "libxul.so"};
  const std::string_view name = process_name_from_path(path);
  return std::find(std::begin(kEngineFiles), std::end(kEngineFiles), name) != std::end(kEngineFiles);
}

bool is_browser(const platform::Platform& platform, platform::ProcessId pid) {
  if (pid == 0) return false;
  if (auto name = process_name_of_pid(platform, pid); name && is_browser_name(*name)) return true;
  const auto files = platform.processes->mapped_files(pid);
  return std::any_of(files.begin(), files.end(), [](const std::string& f) { return is_web_engine_file(f); });
}

bool matches_target_process(const platform::Platform& platform, platform::ProcessId pid, std::string_view target) {
  if (pid == 0) return false;
  auto name = process_name_of_pid(platform, pid);
  if (!name) return false;
  for (const auto& member : process_family(target))
    if (equals_ignore_ascii_case(*name, member)) return true;
  return false;
}

namespace {

std::optional<std::string> title_of(const platform::Platform& platform, platform::WindowId window) {
  auto title = platform.windows->window_title(window);
  if (!title || title->empty()) return std::nullopt;
  return title;
}

}  // namespace

std::optional<std::string> foreground_window_title(const platform::Platform& platform) {
  auto window = platform.windows->foreground_window();
  if (!window) return std::nullopt;
  return title_of(platform, *window);
}

ForegroundWindow read_foreground_window(const platform::Platform& platform, std::optional<platform::Point> at) {
  ForegroundWindow seen;
  seen.window = at ? platform.windows->foreground_window_at(*at) : platform.windows->foreground_window();
  if (!seen.window) return seen;
  seen.pid = platform.windows->window_pid(*seen.window).value_or(0);
  seen.title = title_of(platform, *seen.window);
  return seen;
}

}  // namespace sarvik::recorder
