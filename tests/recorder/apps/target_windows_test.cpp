#include "recorder/apps/target_windows.h"

#include <gtest/gtest.h>

#include "core/utf8.h"
#include "platform/sim/sim_platform.h"

namespace sarvik::recorder {
namespace {

using platform::SimPlatform;
using platform::SimWindow;

class TargetList : public ::testing::Test {
 protected:
  TargetList() {
    sim_.set_own_pid(100);
    sim_.set_process(100, "/usr/bin/Sarvik.exe");
    sim_.set_process(5, "C:\\Office\\WINWORD.EXE");
    sim_.set_process(6, "C:\\Windows\\Explorer.EXE");
    sim_.set_process(7, "C:\\Apps\\WindowsTerminal.exe");
    sim_.set_process(8, "/usr/bin/unknown-tool");
  }
  void add(platform::WindowId id, platform::ProcessId pid, std::optional<std::string> title, bool visible = true) {
    sim_.add_window(SimWindow{.id = id, .pid = pid, .title = std::move(title), .visible = visible});
  }
  SimPlatform sim_;
};

TEST_F(TargetList, OneEntryPerProgramWithDescriptions) {
  add(1, 5, "W");                   // Word, one character
  add(2, 6, "Desktop");             // Explorer
  add(3, 5, "Report.docx - Word");  // Word again, longer: replaces entry 1 in place
  add(4, 100, "岚栈");              // our own window
  add(5, 7, "   ");                 // blank title
  add(6, 7, "PowerShell");          // Terminal
  add(7, 8, "hidden", false);
  add(8, 8, "tool");
  add(9, 6, "Desktop");      // same length as the kept one: dropped
  add(10, 9, "no process");  // pid without a path
  add(11, 8, std::nullopt);  // unreadable title
  const auto list = list_target_windows(sim_.platform());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].hwnd, 3u);
  EXPECT_EQ(list[0].title, "Report.docx - Word");
  EXPECT_EQ(list[0].process_name, "WINWORD.EXE");
  EXPECT_EQ(list[0].description, "Microsoft Word");
  EXPECT_EQ(list[1].hwnd, 2u);
  EXPECT_EQ(list[1].process_name, "Explorer.EXE");
  EXPECT_EQ(list[1].description, "文件资源管理器（桌面/文件夹窗口）");
  EXPECT_EQ(list[2].description, "Windows 终端");
  EXPECT_EQ(list[3].process_name, "unknown-tool");
  EXPECT_EQ(list[3].description, "");

  EXPECT_EQ(json::write(target_windows_json({list[3]})),
            R"([{"hwnd":8,"title":"tool","process_name":"unknown-tool","description":""}])");
  EXPECT_EQ(json::write(target_windows_json({})), "[]");
}

TEST(AppDescriptions, TableShape) {
  EXPECT_EQ(app_description_count(), 78u);
  EXPECT_EQ(app_description_distinct_count(), 67u);
  EXPECT_EQ(app_description("SearchHost.exe"), "Windows 搜索");
  EXPECT_EQ(app_description("youdao dict.exe"), "有道词典");
  EXPECT_EQ(app_description("registry"), "注册表编辑器");
  EXPECT_EQ(app_description("excel"), "");
}

TEST(NormalizeAppName, SuffixesAndExtensions) {
  struct Case {
    const char* title;
    const char* expected;
  };
  const Case cases[] = {
      {"Budget.xlsx - WPS Office", "Budget"},
      {"Notes.docx - MICROSOFT word", "Notes"},
      {"todo.txt - 记事本", "todo"},
      {"Sheet - Excel - Excel", "Sheet"},
      {"  Plan.pptx  ", "Plan"},
      {"Plan – Excel", "Plan – Exc…"},  // an en dash is not " - "
      {"A very long document title - Word", "A very lon…"},
      {".md", ""},  // the extension alone goes too
      {"x.md", "x"},
      {"Readme.MD", "Readme"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_app_name(c.title, 10), c.expected) << c.title;
}

// Steps in a browser name the page, whichever way the browser joins its own
// name to the page's title.
TEST(StepAppName, NamesTheBrowsersPageWithoutTheBrowser) {
  struct Case {
    const char* title;
    const char* expected;
  };
  const Case cases[] = {
      {"Inbox - Google Chrome", "Inbox"},
      {"Docs - Firefox", "Docs"},
      // Firefox's own form: an em dash and the maker's name.
      {"Sign in \u2014 Mozilla Firefox", "Sign in"},
      {"Sign in \u2014 Mozilla Firefox Private Browsing", "Sign in"},
      {"Notes \u2014 Firefox Developer Edition", "Notes"},
      {"A \u2014 B \u2014 Mozilla Firefox", "A \u2014 B"},
      // A window with no page title keeps its name.
      {"Mozilla Firefox", "Mozilla Fi\u2026"},
      // An em dash in a page's title is the page's.
      {"Firefox \u2014 tips", "Firefox \u2014\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_app_name(c.title), c.expected) << c.title;
}

}  // namespace
}  // namespace sarvik::recorder
