#include "ai/text_domain.h"

#include <gtest/gtest.h>

namespace sarvik::ai {
namespace {

TEST(DetectDomain, SuffixesDecideBeforeKeywordsAndKeywordListsGoInOrder) {
  struct Case {
    const char* title;
    AiDomain want;
  };
  const Case cases[] = {
      {"Book1.xlsx - Excel", AiDomain::spreadsheet},
      {"index.ts - Visual Studio Code", AiDomain::code},
      {"百度一下 - Google Chrome", AiDomain::browser},
      {"报表 - WPS 表格", AiDomain::spreadsheet},
      {"BOOK - NUMBERS", AiDomain::spreadsheet},   // matched lower-cased
      {"data.xlsx - cmd", AiDomain::terminal},     // suffix beats the .xlsx keyword
      {"main.py - Sheet", AiDomain::spreadsheet},  // no suffix: spreadsheet before code
      {"report.py and Excel", AiDomain::spreadsheet},
      {"Visit example.com", AiDomain::code},  // ".c" is a code keyword, code before browser
      {"Vimeo", AiDomain::code},
      {"Knowledge base", AiDomain::browser},
      {"管理员: 命令提示符", AiDomain::terminal},
      {"zsh in bash.xlsx", AiDomain::terminal},
      {"Untitled - Paint", AiDomain::other},
      {"", AiDomain::other},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_domain(c.title), c.want) << c.title;
}

TEST(StripBrowserSuffix, CutsAtTheLastOccurrenceAndKeepsTitlesWithoutARest) {
  struct Case {
    const char* title;
    const char* want;
  };
  const Case cases[] = {
      {"Example Domain - Google Chrome", "Example Domain"},
      {"Docs - Edge - Work", "Docs"},
      {" - Google Chrome", " - Google Chrome"},  // nothing before the suffix
      {"Page - Firefox 开发者版", "Page"},
      {"Plain title", "Plain title"},
      {"  Lead  \u3000 - CHROME", "  Lead"},  // trailing white space only, U+3000 included
      {"a - chrome - chrome", "a - chrome"},
      // " - chrome" leaves only blanks, so the later " - edge" decides.
      {"   - chrome - edge", "   - chrome"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_browser_suffix(c.title), c.want) << c.title;
}

TEST(StripBrowserSuffix, CutsOnTheTitlesOwnCharacterWhenLowerCasingChangesLengths) {
  // U+0130 lower-cases to two scalars (three bytes); U+212A (Kelvin sign,
  // three bytes) to a one-byte "k". Offsets in the lower copy differ from the
  // title's on both sides of the cut.
  EXPECT_EQ(strip_browser_suffix("\u0130\u0130 \u212A - Chrome"), "\u0130\u0130 \u212A");
  EXPECT_EQ(strip_browser_suffix("\u212A\u212A\u212A\u212A - Edge"), "\u212A\u212A\u212A\u212A");
}

TEST(TargetAppHint, PicksTheHintByLowerCasedSubstrings) {
  struct Case {
    const char* name;
    const char* first_line;  // empty for the empty hint
  };
  const Case cases[] = {
      {"EXCEL.EXE", "录制目标软件：Microsoft Excel。\n"},
      {"et.exe", "录制目标软件：WPS Office（电子表格/文字/演示）。\n"},
      {"wps.exe", "录制目标软件：WPS Office（电子表格/文字/演示）。\n"},
      {"outlet.exe", "录制目标软件：WPS Office（电子表格/文字/演示）。\n"},  // "et" inside the name
      {"Code.exe", "录制目标软件：Visual Studio Code。\n"},
      {"msedge.exe", "录制目标软件：浏览器（Chrome / Edge）。\n"},
      {"chrome.exe", "录制目标软件：浏览器（Chrome / Edge）。\n"},
      {"Notepad.exe", "录制目标软件：Notepad.exe。\n"},  // the name as given, not lower-cased
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string hint = target_app_hint(c.name);
    EXPECT_EQ(hint.substr(0, std::string(c.first_line).size()), c.first_line) << c.name;
    if (!hint.empty()) {
      EXPECT_EQ(hint.back(), '\n') << c.name;
    }
  }
  EXPECT_EQ(target_app_hint("Notepad.exe"), "录制目标软件：Notepad.exe。\n");
}

TEST(DomainHint, OnlyTheFourDetectedKindsHaveOne) {
  EXPECT_EQ(domain_hint(AiDomain::other), "");
  EXPECT_EQ(domain_hint(AiDomain::target_app), "");
  for (AiDomain d : {AiDomain::spreadsheet, AiDomain::browser, AiDomain::code, AiDomain::terminal}) {
    const std::string hint = domain_hint(d);
    ASSERT_FALSE(hint.empty());
    EXPECT_EQ(hint.back(), '\n');
    EXPECT_TRUE(hint.starts_with("【" + std::string(display_name(d)).substr(0, 6))) << hint;
  }
}

}  // namespace
}  // namespace sarvik::ai
