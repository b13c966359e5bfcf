#include "recorder/apps/target_windows.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "ai/text_domain.h"
#include "core/utf8.h"
#include "recorder/apps/process_identity.h"

namespace sarvik::recorder {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

constexpr std::array<Entry, 78> kDescriptions{{
    {"winword.exe", "Microsoft Word"},
    {"excel.exe", "Microsoft Excel"},
    {"powerpnt.exe", "Microsoft PowerPoint"},
    {"outlook.exe", "Microsoft Outlook"},
    {"onenote.exe", "Microsoft OneNote"},
    {"teams.exe", "Microsoft Teams"},
    {"wps.exe", "WPS 文字（文档）"},
    {"et.exe", "WPS 表格（Excel）"},
    {"wpp.exe", "WPS 演示（PPT）"},
    {"wpspdf.exe", "WPS PDF"},
    {"wpscloudsvr.exe", "WPS 云服务"},
    {"explorer.exe", "文件资源管理器（桌面/文件夹窗口）"},
    {"dwm.exe", "桌面窗口管理器（系统进程）"},
    {"shellexperiencehost.exe", "Windows 开始菜单/通知中心"},
    {"startmenuexperiencehost.exe", "Windows 开始菜单"},
    {"applicationframehost.exe", "系统应用容器（设置/照片等自带应用）"},
    {"textinputhost.exe", "Windows 输入面板（触摸键盘/语音输入）"},
    {"runtimebroker.exe", "系统进程（应用权限后台）"},
    {"searchapp.exe", "Windows 搜索"},
    {"searchhost.exe", "Windows 搜索"},
    {"taskmgr.exe", "任务管理器"},
    {"registry", "注册表编辑器"},
    {"chrome.exe", "Chrome 浏览器"},
    {"msedge.exe", "Edge 浏览器"},
    {"firefox.exe", "Firefox 浏览器"},
    {"360se.exe", "360 安全浏览器"},
    {"360chrome.exe", "360 安全浏览器"},
    {"wechat.exe", "微信"},
    {"weixin.exe", "微信"},
    {"wxwork.exe", "企业微信"},
    {"wechatwork.exe", "企业微信"},
    {"dingtalk.exe", "钉钉"},
    {"dingding.exe", "钉钉"},
    {"lark.exe", "飞书"},
    {"feishu.exe", "飞书"},
    {"wemeetapp.exe", "腾讯会议"},
    {"tencentmeeting.exe", "腾讯会议"},
    {"obs.exe", "OBS 录屏/直播"},
    {"obs64.exe", "OBS 录屏/直播"},
    {"potplayer.exe", "PotPlayer 播放器"},
    {"potplayermini64.exe", "PotPlayer 播放器"},
    {"pwsh.exe", "PowerShell"},
    {"powershell.exe", "PowerShell"},
    {"terminal.exe", "Windows 终端"},
    {"windowsterminal.exe", "Windows 终端"},
    {"youdao dict.exe", "有道词典"},
    {"qq.exe", "QQ"},
    {"tim.exe", "TIM"},
    {"cmd.exe", "命令提示符"},
    {"vlc.exe", "VLC 播放器"},
    {"zoom.exe", "Zoom 会议"},
    {"code.exe", "Visual Studio Code"},
    {"calc.exe", "计算器"},
    {"7zfm.exe", "7-Zip 文件管理器"},
    {"steam.exe", "Steam"},
    {"devenv.exe", "Visual Studio"},
    {"idea64.exe", "IntelliJ IDEA"},
    {"xshell.exe", "Xshell 终端"},
    {"winrar.exe", "WinRAR 压缩"},
    {"wegame.exe", "WeGame"},
    {"discord.exe", "Discord"},
    {"clion64.exe", "CLion"},
    {"notepad.exe", "记事本"},
    {"mspaint.exe", "画图"},
    {"spotify.exe", "Spotify"},
    {"qqmusic.exe", "QQ 音乐"},
    {"telegram.exe", "Telegram"},
    {"goland64.exe", "GoLand"},
    {"studio64.exe", "Android Studio"},
    {"git-bash.exe", "Git Bash"},
    {"bandizip.exe", "Bandizip 压缩"},
    {"qqbrowser.exe", "QQ 浏览器"},
    {"pycharm64.exe", "PyCharm"},
    {"notepad++.exe", "Notepad++"},
    {"webstorm64.exe", "WebStorm"},
    {"everything.exe", "Everything 文件搜索"},
    {"cloudmusic.exe", "网易云音乐"},
    {"sogouexplorer.exe", "搜狗浏览器"},
}};

constexpr std::array<std::string_view, 12> kSuffixes{"wps office",
                                                     "microsoft excel",
                                                     "microsoft word",
                                                     "microsoft powerpoint",
                                                     "microsoft edge",
                                                     "google chrome",
                                                     "internet explorer",
                                                     "mozilla firefox",
                                                     "excel",
                                                     "word",
                                                     "powerpoint",
                                                     "记事本"};

constexpr std::array<std::string_view, 15> kExtensions{".xlsx", ".xls", ".xlsm", ".docx", ".doc",
                                                       ".pptx", ".ppt", ".pdf",  ".txt",  ".csv",
                                                       ".md",   ".rtf", ".wps",  ".et",   ".dps"};

std::string valid(std::string_view text) { return utf8::is_valid(text) ? std::string(text) : utf8::repair(text); }

// `name` without its last `chars` characters, then without trailing blanks.
// The name's front is trimmed already, so trimming both ends is the same.
std::string drop_chars(const std::string& name, std::size_t chars) {
  const std::size_t keep = utf8::count_chars(name) - chars;
  return std::string(utf8::trim(utf8::take_chars(name, keep)));
}

}  // namespace

std::string_view app_description(std::string_view process_name) {
  const std::string lower = ascii_lower(process_name);
  for (const auto& [key, name] : kDescriptions)
    if (key == lower) return name;
  return {};
}

std::size_t app_description_count() {
  std::set<std::string_view> keys;
  for (const auto& entry : kDescriptions) keys.insert(entry.first);
  return keys.size();
}

std::size_t app_description_distinct_count() {
  std::set<std::string_view> names;
  for (const auto& entry : kDescriptions) names.insert(entry.second);
  return names.size();
}

std::vector<TargetWindow> list_windows(const platform::Platform& platform) {
  std::vector<TargetWindow> raw;
  for (platform::WindowId w : platform.windows->top_level_windows()) {
    if (!platform.windows->is_visible(w)) continue;
    auto title = platform.windows->window_title(w);
    if (!title || title->empty() || utf8::trim(*title).empty()) continue;
    auto pid = platform.windows->window_pid(w);
    if (!pid) continue;
    auto name = process_name_of_pid(platform, *pid);
    if (!name) continue;
    // The program's own windows are never offered as a target.
    if (is_own_process(platform, *pid)) continue;
    raw.push_back(TargetWindow{w, std::move(*title), std::move(*name), {}});
  }
  return raw;
}

std::vector<TargetWindow> list_target_windows(const platform::Platform& platform) {
  std::vector<TargetWindow> result;
  for (auto& entry : list_windows(platform)) {
    auto kept = std::find_if(result.begin(), result.end(), [&](const TargetWindow& t) {
      return equals_ignore_ascii_case(t.process_name, entry.process_name);
    });
    if (kept == result.end()) {
      result.push_back(std::move(entry));
    } else if (utf8::count_chars(entry.title) > utf8::count_chars(kept->title)) {
      *kept = std::move(entry);
    }
  }
  for (auto& entry : result) entry.description = std::string(app_description(entry.process_name));
  return result;
}

json::OrderedValue target_windows_json(const std::vector<TargetWindow>& windows) {
  json::OrderedValue out = json::OrderedValue::array();
  for (const auto& w : windows) {
    json::OrderedValue item = json::OrderedValue::object();
    item["hwnd"] = w.hwnd;
    item["title"] = w.title;
    item["process_name"] = w.process_name;
    item["description"] = w.description;
    out.push_back(std::move(item));
  }
  return out;
}

std::string normalize_app_name(std::string_view title, std::size_t max) {
  const std::string checked = valid(title);
  std::string name(utf8::trim(checked));
  for (;;) {
    const std::string before = name;
    const std::string lower = utf8::to_lower(name);
    bool removed = false;
    for (std::string_view word : kSuffixes) {
      const std::string pattern = " - " + std::string(word);
      if (lower.ends_with(pattern)) {
        name = drop_chars(name, utf8::count_chars(pattern));
        removed = true;
        break;
      }
    }
    if (!removed) {
      for (std::string_view extension : kExtensions) {
        if (lower.ends_with(extension) && utf8::count_chars(name) >= 2) {
          name = drop_chars(name, extension.size());
          break;
        }
      }
    }
    if (name == before) break;
  }
  return utf8::truncate_with_ellipsis(name, max);
}

namespace {

// Firefox joins its name to the page's with an em dash ("Sign in — Mozilla
// Firefox", "… — Mozilla Firefox Private Browsing", "… — Firefox Developer
// Edition"), which the hyphenated browser suffixes never find.
std::string_view without_firefox_name(std::string_view title) {
  constexpr std::string_view kDash = " \u2014 ";
  const std::size_t at = title.rfind(kDash);
  if (at == std::string_view::npos) return title;
  const std::string rest = ascii_lower(title.substr(at + kDash.size()));
  if (!rest.starts_with("mozilla firefox") && !rest.starts_with("firefox")) return title;
  const std::string_view page = utf8::trim(title.substr(0, at));
  return page.empty() ? title : page;
}

}  // namespace

std::string step_app_name(std::string_view window_title) {
  constexpr std::size_t kStepAppNameMax = 10;
  const std::string base = ai::detect_domain(window_title) == ai::AiDomain::browser
                               ? ai::strip_browser_suffix(without_firefox_name(window_title))
                               : std::string(window_title);
  return normalize_app_name(base, kStepAppNameMax);
}

}  // namespace sarvik::recorder
