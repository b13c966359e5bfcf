#include "ai/text_domain.h"

#include <array>
#include <vector>

#include "core/utf8.h"

namespace sarvik::ai {
namespace {

struct SuffixRow {
  std::string_view suffix;
  AiDomain domain;
};

constexpr std::array<SuffixRow, 32> kSuffixes{{
    {" - google chrome", AiDomain::browser},
    {" - chrome", AiDomain::browser},
    {" - chromium", AiDomain::browser},
    {" - microsoft edge", AiDomain::browser},
    {" - edge", AiDomain::browser},
    {" - firefox", AiDomain::browser},
    {" - 火狐", AiDomain::browser},
    {" - safari", AiDomain::browser},
    {" - opera", AiDomain::browser},
    {" - brave", AiDomain::browser},
    {" - visual studio code", AiDomain::code},
    {" - vscode", AiDomain::code},
    {" - vs code", AiDomain::code},
    {" - pycharm", AiDomain::code},
    {" - webstorm", AiDomain::code},
    {" - intellij", AiDomain::code},
    {" - idea", AiDomain::code},
    {" - android studio", AiDomain::code},
    {" - xcode", AiDomain::code},
    {" - sublime text", AiDomain::code},
    {" - notepad++", AiDomain::code},
    {" - wps 表格", AiDomain::spreadsheet},
    {" - wps表格", AiDomain::spreadsheet},
    {" - excel", AiDomain::spreadsheet},
    {" - calc", AiDomain::spreadsheet},
    {" - numbers", AiDomain::spreadsheet},
    {" - 终端", AiDomain::terminal},
    {" - terminal", AiDomain::terminal},
    {" - windows terminal", AiDomain::terminal},
    {" - cmd", AiDomain::terminal},
    {" - 命令提示符", AiDomain::terminal},
    {" - powershell", AiDomain::terminal},
}};

constexpr std::string_view kTerminalWords[] = {
    "终端",  "terminal", "cmd",  "命令提示符", "powershell", "windows terminal",
    "iterm", "konsole",  "tmux", "bash",       "zsh"};
constexpr std::string_view kSpreadsheetWords[] = {"wps 表格", "wps表格", "excel",       "calc",  "numbers",
                                                  "电子表格", "单元格",  "工作表",      ".xlsx", ".xls",
                                                  ".et",      ".ods",    "spreadsheet", "sheet"};
constexpr std::string_view kCodeWords[] = {"vscode",
                                           "visual studio code",
                                           "visual studio",
                                           "intellij",
                                           "idea",
                                           "pycharm",
                                           "webstorm",
                                           "clion",
                                           "goland",
                                           "android studio",
                                           "xcode",
                                           "code - ",
                                           "编辑器",
                                           "sublime",
                                           "sublime text",
                                           "vim",
                                           "neovim",
                                           "notepad++",
                                           ".rs",
                                           ".go",
                                           ".py",
                                           ".js",
                                           ".ts",
                                           ".java",
                                           ".c",
                                           ".cpp",
                                           ".cs",
                                           ".html",
                                           ".css",
                                           ".json",
                                           "main.rs",
                                           "main.go",
                                           "main.py"};
constexpr std::string_view kBrowserWords[] = {"google chrome", "chrome", "chromium", "microsoft edge", "edge",
                                              "firefox",       "火狐",   "浏览器",   "网页",           "百度",
                                              "google",        "bing",   "safari",   "opera",          "brave"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

// " - firefox 开发者版" can never win: " - firefox" comes first and is part of it.
constexpr std::string_view kBrowserSuffixes[] = {" - google chrome", " - chrome",  " - chromium", " - microsoft edge",
                                                 " - edge",          " - firefox", " - 火狐",     " - firefox 开发者版",
                                                 " - safari",        " - opera",   " - brave"};

// The title lower-cased one scalar at a time, with, for each byte of the lower
// copy, the offset in the title of the scalar it came from. Lower-casing can
// change a letter's encoded length, so offsets in the copy are not offsets in
// the title.
struct LoweredTitle {
  std::string text;
  std::vector<std::size_t> origin;
};

LoweredTitle lower_with_origins(std::string_view title) {
  LoweredTitle out;
  out.text.reserve(title.size());
  out.origin.reserve(title.size());
  std::size_t pos = 0;
  while (pos < title.size()) {
    const std::size_t start = pos;
    utf8::next_char(title, pos);
    const std::string lowered = utf8::to_lower(title.substr(start, pos - start));
    out.text += lowered;
    out.origin.insert(out.origin.end(), lowered.size(), start);
  }
  return out;
}

}  // namespace

AiDomain detect_domain(std::string_view title) {
  const std::string lower = utf8::to_lower(title);
  const std::string_view t = lower;
  for (const SuffixRow& row : kSuffixes) {
    if (t.ends_with(row.suffix)) return row.domain;
  }
  if (contains_any(t, kTerminalWords)) return AiDomain::terminal;
  if (contains_any(t, kSpreadsheetWords)) return AiDomain::spreadsheet;
  if (contains_any(t, kCodeWords)) return AiDomain::code;
  if (contains_any(t, kBrowserWords)) return AiDomain::browser;
  return AiDomain::other;
}

std::string strip_browser_suffix(std::string_view title) {
  const LoweredTitle lower = lower_with_origins(title);
  for (std::string_view suffix : kBrowserSuffixes) {
    const std::size_t at = lower.text.rfind(suffix);
    if (at == std::string::npos) continue;
    const std::string_view before = title.substr(0, lower.origin[at]);
    // trim() drops leading white space too; only the trailing run goes.
    const std::string_view core = utf8::trim(before);
    if (!core.empty()) return std::string(before.substr(0, core.data() - before.data() + core.size()));
  }
  return std::string(title);
}

}  // namespace sarvik::ai
