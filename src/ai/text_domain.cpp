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

std::string_view display_name(AiDomain domain) {
  switch (domain) {
    case AiDomain::spreadsheet: return "表格软件";
    case AiDomain::browser: return "浏览器";
    case AiDomain::code: return "代码编辑器";
    case AiDomain::terminal: return "终端";
    case AiDomain::other: return "其他";
    case AiDomain::target_app: return "指定软件";
  }
  return "其他";
}

std::string domain_hint(AiDomain domain) {
  switch (domain) {
    case AiDomain::spreadsheet:
      return "【表格软件】此步骤疑似电子表格操作，请严格按「表格/"
             "电子表格软件专项规则」撰写：标题必须含精确单元格引用（如 "
             "B22），涉及函数时写明函数名与入口，描述补全关键参数取值与填充范围。\n";
    case AiDomain::browser:
      return "【浏览器/网页】此步骤发生在浏览器中。标题聚焦网页内的操作对象（按钮/链接/输入框/"
             "菜单），不要写浏览器自身控件（地址栏/"
             "标签页/书签栏）；若窗口标题形如「网页名 - 浏览器」，请聚焦网页名所代表的页面操作。\n";
    case AiDomain::code:
      return "【代码编辑器】此步骤在代码编辑器/IDE "
             "中。标题/描述写明操作对象（文件/函数/行号/侧边栏项/调试按钮等）与预期结果（如「在第 "
             "12 行打断点」「折叠 main 函数」），使用代码与界面原文术语，不要臆造不存在的符号。\n";
    case AiDomain::terminal:
      return "【终端/命令行】此步骤在终端/命令行中。标题/描述聚焦具体命令与输出（如「运行 npm install」「执行 git "
             "status "
             "查看分支」）；若无可辨识命令，则描述界面操作（如「点击终端标签切换到 logs」）。\n";
    case AiDomain::other:
    case AiDomain::target_app: return {};
  }
  return {};
}

std::string target_app_hint(std::string_view app_name) {
  const std::string lower = utf8::to_lower(app_name);
  const auto has = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
  if (has("wps") || has("et") || has("wpsoffice")) {
    return "录制目标软件：WPS Office（电子表格/文字/演示）。\n"
           "WPS 表格常见对话框字段请严格按界面原文称呼：\n"
           "- VLOOKUP 函数：查找值 / 数据表 / 列序数 / 匹配条件\n"
           "- IF 函数：逻辑条件 / 真值 / 假值\n"
           "- 插入函数：函数搜索框 / 类别列表 / 选中函数说明\n"
           "- 单元格格式：数字 / 对齐 / 字体 / 边框 / 填充 / 保护\n"
           "- 页面设置：页面 / 页边距 / 页眉页脚 / 工作表\n"
           "请根据截图中的实际焦点位置判断用户操作的是哪个字段/按钮，不要猜测。\n";
  }
  if (has("excel")) {
    return "录制目标软件：Microsoft Excel。\n"
           "Excel 常见对话框字段请严格按界面原文称呼：\n"
           "- VLOOKUP 函数：Lookup_value / Table_array / Col_index_num / Range_lookup\n"
           "- IF 函数：Logical_test / Value_if_true / Value_if_false\n"
           "- 单元格格式：Number / Alignment / Font / Border / Fill / Protection\n"
           "请根据截图中的实际焦点位置判断用户操作的是哪个字段/按钮，不要猜测。\n";
  }
  if (has("code") || has("vscode")) {
    return "录制目标软件：Visual Studio Code。\n"
           "VS Code 常见 UI 区域：侧边栏（资源管理器/搜索/源代码管理/调试/扩展）、\n"
           "编辑器分组、终端面板、输出面板、调试工具栏、状态栏。\n"
           "请根据截图中的实际焦点位置判断操作对象，使用界面原文术语。\n";
  }
  if (has("chrome") || has("msedge") || has("edge")) {
    return "录制目标软件：浏览器（Chrome / Edge）。\n"
           "浏览器常见 UI 区域：地址栏、标签页栏、书签栏、开发者工具（Elements/Console/Network）、\n"
           "扩展弹出窗、下载栏。\n"
           "网页内的操作请聚焦网页内容本身，不要把浏览器控件误认为网页元素。\n";
  }
  if (!app_name.empty()) return "录制目标软件：" + std::string(app_name) + "。\n";
  return {};
}

}  // namespace sarvik::ai
