#include "ai/parse.h"

#include <gtest/gtest.h>

#include <string>

#include "settings/json_repair.h"

namespace sarvik::ai {
namespace {

const char* const kClean = R"({"title":" 点击 保存 ","description":"d","action_type":"Click","tip":"t"})";

TEST(ParseStepOutput, CascadeOfAttempts) {
  struct Case {
    const char* name;
    std::string answer;
    const char* recorded;
    StepOutput want;
  };
  const Case cases[] = {
      {"exact object, values untouched", kClean, "click", {" 点击 保存 ", "d", "Click", "t"}},
      {"fenced after prose",
       std::string("Here:\n```json\n") + kClean + "\n```\nbye",
       "",
       {" 点击 保存 ", "d", "Click", "t"}},
      {"braces between prose", std::string("结果如下 ") + kClean + " 完毕", "", {" 点击 保存 ", "d", "Click", "t"}},
      {"single backslashes of a path survive the repair",
       R"({"title":"打开 C:\Users\me","description":"","action_type":"click","tip":""})",
       "",
       {"打开 C:\\Users\\me", "", "click", ""}},
      {"a path segment starting with n is an escape",
       R"({"title":"C:\new","description":"","action_type":"click","tip":""})",
       "",
       {"C:\new", "", "click", ""}},
      {"missing tip: tolerant, bold title cleaned, escaped quote kept raw",
       R"({"title":"  **保存 \"a\"**  ","description":" *d* ","action_type":"type"})",
       "type",
       {"保存 \\\"a\\\"[容错]", "d", "type", ""}},
      {"missing action type: click, then mismatch against type",
       R"({"title":"t","description":"d"})",
       "type",
       {"t[容错][AI检测异常]", "d", "click", ""}},
      {"synonym keeps the model's spelling",
       R"({"title":"t","description":"d","action_type":"INPUT","tip":""})",
       "type",
       {"t", "d", "INPUT", ""}},
      {"nav against navigate",
       R"({"title":"t","description":"d","action_type":"navigate","tip":""})",
       "nav",
       {"t[AI检测异常]", "d", "navigate", ""}},
      {"drag against click",
       R"({"title":"t","description":"d","action_type":"click","tip":""})",
       "drag",
       {"t[AI检测异常]", "d", "click", ""}},
      {"leading blank is not normalised",
       R"({"title":"t","description":"d","action_type":" click","tip":""})",
       "click",
       {"t[AI检测异常]", "d", " click", ""}},
      {"nothing recorded: no comparison",
       R"({"title":"t","description":"d","action_type":"zoom","tip":""})",
       "",
       {"t", "d", "zoom", ""}},
      {"null tip fails decoding",
       R"({"title":"t","description":"d","action_type":"click","tip":null})",
       "",
       {"t[容错]", "d", "click", ""}},
      {"duplicate key fails decoding",
       R"({"title":"a","title":"b","description":"d","action_type":"click","tip":""})",
       "",
       {"a[容错]", "d", "click", ""}},
  };
  for (const Case& c : cases) {
    auto got = parse_step_output(c.answer, c.recorded);
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(ParseStepOutput, FailsWithTheStartOfTheAnswer) {
  std::string prose;
  for (int i = 0; i < 300; ++i) prose += "字";
  std::string first200;
  for (int i = 0; i < 200; ++i) first200 += "字";
  const struct {
    std::string answer;
    std::string shown;
  } cases[] = {
      {"  " + prose + "\n", first200},
      // "title" first appears inside another value, without a colon after it.
      {R"({"tags":["title"],"title":"t")", R"({"tags":["title"],"title":"t")"},
  };
  for (const auto& c : cases) {
    auto got = parse_step_output(c.answer, "");
    ASSERT_FALSE(got.ok()) << c.answer;
    EXPECT_EQ(got.error(), "invalid escape at line 1 column (details logged). Raw AI response: " + c.shown);
  }
}

TEST(CleanFieldText, AsteriskWrappings) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {" **粗体** ", "粗体"}, {"*斜*", "斜"}, {"***三***", "三"}, {"**", ""}, {"*", "*"}, {"** ** ", ""}, {"a*", "a*"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_field_text(c.in), c.want) << c.in;
}

TEST(RepairJsonEscapes, DoublesOnlyBackslashesThatBeginNoEscape) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {R"(\u00e9)", R"(\u00e9)"}, {R"(\u00e)", R"(\\u00e)"},      {"\\中", "\\\\中"},
      {R"(a\)", R"(a\)"},         {R"(\n\"\/\\)", R"(\n\"\/\\)"}, {R"(\d+)", R"(\\d+)"},
  };
  for (const auto& c : cases) {
    const std::string once = settings::repair_json_escapes(c.in);
    EXPECT_EQ(once, c.want) << c.in;
    EXPECT_EQ(settings::repair_json_escapes(once), once) << c.in;
  }
}

TEST(ExtractFencedJson, FenceFormsAndBraces) {
  const struct {
    const char* in;
    bool ok;
    const char* want;
  } cases[] = {
      {"```\nplain\n```\n```json\n{\"a\":1}\n```", true, "{\"a\":1}"},  // a later json fence wins
      {"x ```json {\"a\":1}``` y", true, "{\"a\":1}"},
      {"```\n  {\"a\":1}  ", true, "{\"a\":1}"},  // unclosed: to the end
      {"```JSON\n{}\n```", true, "JSON\n{}"},     // case-sensitive tag
      {"say {a} and {b} ok", true, "{a} and {b}"},
      {"nothing", false, "No JSON object found in AI response"},
      {"{ open", false, "No closing brace in AI response"},
      {"} then {", false, "Malformed JSON brackets in AI response"},
  };
  for (const auto& c : cases) {
    auto got = extract_fenced_json(c.in);
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *got : got.error(), c.want) << c.in;
  }
}

TEST(ExtractJsonStringField, OnlyTheFirstQuotedKeyAsAStringMember) {
  const struct {
    const char* in;
    std::optional<std::string> want;
  } cases[] = {
      {R"({"title" :	"a\"b"})", R"(a\"b)"}, {R"({"title": 3})", std::nullopt}, {R"({"title" "x"})", std::nullopt},
      {R"({"title": "open)", std::nullopt},    {R"({"other": 1})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_json_string_field(c.in, "title"), c.want) << c.in;
}

}  // namespace
}  // namespace sarvik::ai
