#include "export/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "export/pictures.h"
#include "support/needs.h"
#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;
using sarvik::testing::read_file;
using sarvik::testing::TempDir;
using testing::export_step;

const ExportRecording kRecording{"r1", "Demo 演示", "Excel", "2025-01-31 08:45:12", 3};

constexpr std::string_view kMarkdownHead =
    "# Demo 演示\n\n**App:** Excel  \u00B7  **Steps:** 3  \u00B7  **Date:** 2025-01-31 08:45:12\n\n---\n\n";
constexpr std::string_view kTextHead = "Demo 演示\n应用：Excel\u3000步骤数：3\u3000创建于：2025-01-31 08:45:12\n\n";

TEST(ExportText, MarkdownAndPlainTextAreTheTemplatesFilledIn) {
  struct Case {
    const char* name;
    std::vector<db::StepRow> steps;
    std::string markdown;  // after the head
    std::string text;      // after the head
  };
  const std::vector<Case> cases = {
      {"no steps", {}, "", ""},
      {"two-line description and a tip",
       {export_step("s1", 1, "click", "Open", "one\ntwo", "Save first")},
       "## Step 1 \u00B7 `click` \u00B7 Open\n\none  \ntwo\n\n> **Tip:** Save first\n",
       "步骤 1：Open\none\ntwo\n提示：Save first\n\n"},
      {"description ending in a line feed",
       {export_step("s1", 1, "type", "Name", "line\n", "")},
       "## Step 1 \u00B7 `type` \u00B7 Name\n\nline  \n\n\n",
       "步骤 1：Name\nline\n\n\n"},
      {"a step without description and tip, then another",
       {export_step("s1", 1, "click", "A", "", ""), export_step("s2", 2, "drag", "B", "d\r\ne", "")},
       "## Step 1 \u00B7 `click` \u00B7 A\n\n\n---\n\n## Step 2 \u00B7 `drag` \u00B7 B\n\nd\r  \ne\n\n",
       "步骤 1：A\n\n步骤 2：B\nd\r\ne\n\n"},
      {"Markdown characters stay as they are",
       {export_step("s1", 1, "cl`ick", "*bold* `code` <b>&amp;", "# not a heading", "> _x_")},
       "## Step 1 \u00B7 `cl`ick` \u00B7 *bold* `code` <b>&amp;\n\n# not a heading\n\n> **Tip:** > _x_\n",
       "步骤 1：*bold* `code` <b>&amp;\n# not a heading\n提示：> _x_\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(export_markdown(kRecording, c.steps), std::string(kMarkdownHead) + c.markdown);
    EXPECT_EQ(export_txt(kRecording, c.steps), std::string(kTextHead) + c.text);
  }
}

TEST(ExportText, HeadersShowTheStoredStepCount) {
  ExportRecording recording = kRecording;
  recording.total_steps = 7;
  const std::vector<db::StepRow> steps = {export_step("s1", 1, "click", "A", "", "")};
  EXPECT_TRUE(export_markdown(recording, steps)
                  .starts_with("# Demo 演示\n\n**App:** Excel  \u00B7  **Steps:** 7  \u00B7  **Date:** "));
  EXPECT_TRUE(export_txt(recording, steps).starts_with("Demo 演示\n应用：Excel\u3000步骤数：7\u3000"));
}

// A Markdown reader sees the structure the export means: one title, a
// heading per step, hard line breaks and the tip as a quote.
TEST(ExportText, MarkdownReadsBackAsHeadingsBreaksAndQuotes) {
  SARVIK_NEEDS("pandoc");
  TempDir dir;
  const std::vector<db::StepRow> steps = {export_step("s1", 1, "click", "Open the menu", "first\nsecond", "Look right"),
                                          export_step("s2", 2, "type", "Enter a name", "", ""),
                                          export_step("s3", 3, "drag", "Move it", "only", "")};
  std::ofstream(dir / "doc.md", std::ios::binary) << export_markdown(kRecording, steps);
  const fs::path json = dir / "doc.json";
  ASSERT_EQ(std::system(
                ("pandoc -f markdown -t json '" + (dir / "doc.md").string() + "' -o '" + json.string() + "'").c_str()),
            0);
  const auto ast = nlohmann::json::parse(read_file(json));

  // Plain text of an inline list, with a line break as "\n".
  const auto inline_text = [](const nlohmann::json& inlines) {
    std::string out;
    for (const auto& i : inlines) {
      const std::string t = i["t"];
      if (t == "Str") out += i["c"].get<std::string>();
      if (t == "Space") out += " ";
      if (t == "LineBreak") out += "\n";
      if (t == "Code") out += i["c"][1].get<std::string>();
      if (t == "Strong")
        for (const auto& s : i["c"])
          if (s["t"] == "Str") out += s["c"].get<std::string>();
    }
    return out;
  };
  std::vector<std::string> h1, h2, paragraphs, quotes;
  for (const auto& block : ast["blocks"]) {
    const std::string t = block["t"];
    if (t == "Header") (block["c"][0] == 1 ? h1 : h2).push_back(inline_text(block["c"][2]));
    if (t == "Para") paragraphs.push_back(inline_text(block["c"]));
    if (t == "BlockQuote") quotes.push_back(inline_text(block["c"][0]["c"]));
  }
  EXPECT_EQ(h1, std::vector<std::string>{"Demo 演示"});
  EXPECT_EQ(h2, (std::vector<std::string>{"Step 1 · click · Open the menu", "Step 2 · type · Enter a name",
                                          "Step 3 · drag · Move it"}));
  EXPECT_NE(std::find(paragraphs.begin(), paragraphs.end(), "first\nsecond"), paragraphs.end());
  EXPECT_EQ(quotes, std::vector<std::string>{"Tip: Look right"});
}

}  // namespace
}  // namespace sarvik::exporting
