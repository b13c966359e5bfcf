#include <gtest/gtest.h>

#include "editor/editor_fixture.h"
#include "editor/merge.h"

namespace sarvik::editor {
namespace {

using Positions = std::vector<std::vector<std::size_t>>;

struct Step {
  const char* type;
  std::optional<std::int32_t> x, y;
  std::int64_t at;
  const char* window = "w";
  const char* title = "点击 按钮";
  const char* description = "";
};

std::vector<db::StepRow> make_rows(const std::vector<Step>& steps) {
  std::vector<db::StepRow> rows;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    db::StepRow r;
    r.id = "s" + std::to_string(i);
    r.action_type = steps[i].type;
    r.title = steps[i].title;
    r.x = steps[i].x;
    r.y = steps[i].y;
    r.timestamp = steps[i].at;
    r.window_title = steps[i].window;
    r.description = steps[i].description;
    rows.push_back(r);
  }
  return rows;
}

TEST(RuleMerge, GroupsAdjacentMechanicalSteps) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Positions groups;
    std::vector<std::size_t> removed = {};
  } cases[] = {
      {"double click at the limits", {{"click", 0, 0, 0}, {"click", 8, -8, 1100}}, {{0, 1}}},
      {"clicks too late", {{"click", 0, 0, 0}, {"click", 0, 0, 1101}}, {{0}, {1}}},
      {"clicks too far", {{"click", 0, 0, 0}, {"click", 9, 0, 10}}, {{0}, {1}}},
      {"three clicks", {{"click", 0, 0, 0}, {"click", 8, 0, 500}, {"click", 16, 0, 1100}}, {{0, 1, 2}}},
      {"click then type", {{"click", 0, 0, 0}, {"type", 24, 24, 6000}, {"type", 30, 30, 15000}}, {{0, 1, 2}}},
      {"click then type too far", {{"click", 0, 0, 0}, {"type", 25, 0, 10}}, {{0}, {1}}},
      {"typing timed from the first",
       {{"type", 0, 0, 0}, {"type", 8, 8, 10000}, {"type", 16, 16, 15001}},
       {{0, 1}, {2}}},
      {"type then click never", {{"type", 0, 0, 0}, {"click", 0, 0, 1}}, {{0}, {1}}},
      // The merged step keeps the last text: two texts stay two steps.
      {"two typed texts at one place",
       {{"type", 0, 0, 0, "w", "t", "Alice Zhang"}, {"type", 0, 0, 100, "w", "t", "alice@example.com"}},
       {{0}, {1}}},
      {"the later text holds the earlier",
       {{"type", 0, 0, 0, "w", "t", "hello"}, {"type", 0, 0, 100, "w", "t", "hello world"}},
       {{0, 1}}},
      {"a click and its typing, then another text",
       {{"click", 0, 0, 0}, {"type", 0, 0, 10, "w", "t", "Alice Zhang"}, {"type", 0, 0, 20, "w", "t", "alice@"}},
       {{0, 1}, {2}}},
      {"other windows", {{"click", 0, 0, 0}, {"click", 0, 0, 1, "v"}}, {{0}, {1}}},
      {"empty windows match", {{"click", 0, 0, 0, ""}, {"click", 0, 0, 1, ""}}, {{0, 1}}},
      {"earlier timestamp", {{"click", 0, 0, 100}, {"click", 0, 0, 99}}, {{0}, {1}}},
      {"missing x", {{"click", std::nullopt, 0, 0}, {"click", 0, 0, 1}}, {{0}, {1}}},
      {"second pass", {{"type", 100, 100, 0}, {"click", 100, 100, 10}, {"type", 102, 100, 20}}, {{0, 1, 2}}},
      {"no second pass when far", {{"type", 0, 0, 0}, {"click", 100, 100, 10}, {"type", 102, 100, 20}}, {{0}, {1, 2}}},
      {"own window last step",
       {{"click", 0, 0, 0}, {"type", 500, 0, 9, "w"}, {"click", 900, 9, 10, "主窗口 - 岚栈"}},
       {{0}, {1}},
       {2}},
      {"own double click keeps the first", {{"click", 0, 0, 0, "Sarvik"}, {"click", 0, 0, 10, "Sarvik"}}, {}, {1}},
      // Only a click stops a recording: what the user typed or did last in
      // a window whose title names the program (a file of that name, a
      // window of another program) is their work.
      {"typing last in a window naming the program",
       {{"click", 0, 0, 0, "Sarvik notes - Editor"}, {"type", 10, 0, 9, "Sarvik notes - Editor"}},
       {{0, 1}}},
      {"a drag last in a window naming the program", {{"drag", 0, 0, 0, "岚栈 guide.txt"}}, {{0}}},
  };
  for (const auto& c : cases) {
    const MergePlan plan = plan_rule_merge(make_rows(c.steps), default_merge_rules());
    EXPECT_EQ(plan.groups, c.groups) << c.name;
    EXPECT_EQ(plan.removed, c.removed) << c.name;
  }
}

TEST(RuleMerge, DoubleClickTitleOnceAndCut) {
  auto rows =
      make_rows({{"click", 0, 0, 0, "w", "再次点击 点击 保存按钮很长"}, {"click", 0, 0, 1}, {"click", 0, 0, 2}});
  const MergePlan plan = plan_rule_merge(rows, default_merge_rules());
  ASSERT_EQ(plan.titles.size(), 1u);
  EXPECT_EQ(plan.titles[0], "再次双击 点击 保存按钮很长");
  const auto groups = collect_merge_groups(plan, rows);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].title, "再次双击 点击 保存…");
  EXPECT_EQ(groups[0].ids, (std::vector<std::string>{"s0", "s1", "s2"}));
  EXPECT_FALSE(groups[0].description);
}

TEST(RuleMerge, BuildMergeGroupDescriptionsAndTitles) {
  auto rows = make_rows({{"click", 0, 0, 0}, {"click", 0, 0, 0}});
  rows[0].description = "own";
  MergePlan plan{{{0}, {1}, {0, 1}, {5}}, {}, {"p0", "p1", "p2"}, {std::nullopt, "一二三四五六七八九十"}};
  const auto groups = collect_merge_groups(plan, rows);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_FALSE(groups[0].description);
  EXPECT_EQ(groups[1].description, "p1");
  EXPECT_EQ(groups[1].title, "一二三四五六七八九十");
  EXPECT_EQ(groups[2].description, "p2");
  EXPECT_EQ(collect_removed_ids({1, 7, 0}, rows), (std::vector<std::string>{"s1", "s0"}));
}

TEST(MergeSummaryJson, FieldOrder) {
  EXPECT_EQ(json::write(serialize_merge_summary({12, 9, 3, "ai"})),
            R"({"before":12,"after":9,"reduced":3,"kind":"ai"})");
}

class AutoMergeTest : public testing::EditorTest {
 protected:
  AutoMergeTest() { add_recording("r", "R"); }
  void step(const std::string& id, int order, const std::string& type, int x, std::int64_t at,
            const std::string& window = "w") {
    add_step("r", id, order, "点击 " + id,
             "action_type = '" + type + "', x = " + std::to_string(x) + ", y = 0, timestamp = " + std::to_string(at) +
                 ", window_title = '" + window + "', screenshot_path = '" + id + ".png', description = 'd" + id + "'");
  }
  std::string summary() {
    auto out = auto_merge_steps(db(), "r");
    return out ? json::write(*out) : out.error();
  }
};

TEST_F(AutoMergeTest, MergesAndStoresTheSurvivorWithItsOwnType) {
  step("a", 0, "click", 0, 0);
  step("b", 1, "type", 10, 100);
  step("c", 2, "click", 500, 200, "岚栈");
  EXPECT_EQ(summary(), R"({"before":3,"after":1,"reduced":2,"kind":"rules"})");
  EXPECT_EQ(rows("SELECT id, action_type, title, description, screenshot_path, x FROM steps"),
            std::vector<std::string>{"a|click|点击 a|db|b.png|10"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM step_snapshots"), "1");
  EXPECT_EQ(*undo_last_merge(db(), "r"), 3);
}

TEST_F(AutoMergeTest, NothingToMergeWritesNothing) {
  EXPECT_EQ(summary(), R"({"before":0,"after":0,"reduced":0,"kind":"rules"})");
  step("a", 0, "click", 0, 0);
  step("b", 1, "click", 100, 0);
  EXPECT_EQ(summary(), R"({"before":2,"after":2,"reduced":0,"kind":"rules"})");
  EXPECT_EQ(one("SELECT COUNT(*) FROM step_snapshots"), "0");
}

TEST_F(AutoMergeTest, UndoEntryFailureStopsTheMerge) {
  step("a", 0, "click", 0, 0);
  step("b", 1, "click", 0, 10);
  exec("DROP TABLE edit_history");
  EXPECT_NE(summary().find("edit_history"), std::string::npos);
  EXPECT_EQ(one("SELECT COUNT(*) FROM steps"), "2");
}

TEST(ParseMergePlan, AcceptsAndCompletesPlans) {
  struct Case {
    const char* answer;
    std::size_t n;
    Positions groups;
    std::vector<std::size_t> removed;
    std::vector<std::optional<std::string>> descriptions;
  } cases[] = {
      {"好的：{\"groups\":[[3,1,2]]} 完毕", 3, {{0, 1, 2}}, {}, {std::nullopt}},
      {R"({"groups":[[1,1,2]]})", 2, {{0, 1}}, {}, {std::nullopt}},
      {R"({"groups":[[]]})", 1, {{0}}, {}, {std::nullopt}},
      {R"({"groups":[[2,3]],"descriptions":{"2":"  合并  ","3":"x","1":" "}})",
       4,
       {{0}, {1, 2}, {3}},
       {},
       {std::nullopt, "合并", std::nullopt}},
      {R"({"groups":[[2,3]],"descriptions":["a","b"]})", 3, {{0}, {1, 2}}, {}, {std::nullopt, std::nullopt}},
      {R"({"groups":[],"removed":[0,2,2.0,2.5,"3",5,-1]})",
       4,
       {{0}, {2}, {3}},
       {1},
       {std::nullopt, std::nullopt, std::nullopt}},
      {R"({"groups":[[6,5]],"removed":[0,9,2]})",
       6,
       {{0}, {2}, {3}, {4, 5}},
       {1},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto plan = parse_merge_plan(c.answer, c.n);
    ASSERT_TRUE(plan.ok()) << c.answer << ": " << plan.error();
    EXPECT_EQ(plan->groups, c.groups) << c.answer;
    EXPECT_EQ(plan->removed, c.removed) << c.answer;
    EXPECT_EQ(plan->descriptions, c.descriptions) << c.answer;
    EXPECT_TRUE(plan->titles.empty());
  }
}

TEST(ParseMergePlan, RefusesWithTheirMessages) {
  struct Case {
    const char* answer;
    std::string message;
  } cases[] = {
      {"没有", "AI 没有返回可解析的 JSON"},
      {"} {", "AI 没有返回可解析的 JSON"},
      {R"({"groups":[[1]]} {"groups":[]})", "AI 返回的 JSON 无法解析: "},
      {R"({"group":[]})", "AI 返回缺少 groups 数组"},
      {R"({"groups":{}})", "AI 返回缺少 groups 数组"},
      {R"({"groups":[1]})", "groups 里有元素不是数组"},
      {R"({"groups":[["2"]]})", "groups 里有非数字的序号"},
      {R"({"groups":[[2.0]]})", "groups 里有非数字的序号"},
      {R"({"groups":[[-1]]})", "groups 里有非数字的序号"},
      {R"({"groups":[[null]]})", "groups 里有非数字的序号"},
      {R"({"groups":[[6]]})", "序号 6 超出范围 1~5"},
      {R"({"groups":[[0]]})", "序号 0 超出范围 1~5"},
      {R"({"groups":[[1,3]]})", "分组 [[1, 3]] 不是连续区间（不允许跨步合并）"},
      {R"({"groups":[[2,3],[1,2]]})", "序号 2 出现在多个分组里"},
      {R"({"groups":[[1,2]],"removed":[2]})", "序号 2 同时出现在 groups 和 removed 里"},
      {R"({"groups":[],"removed":[4,4]})", "序号 4 同时出现在 groups 和 removed 里"},
  };
  for (const auto& c : cases) {
    auto plan = parse_merge_plan(c.answer, 5);
    ASSERT_FALSE(plan.ok()) << c.answer;
    EXPECT_EQ(plan.error().substr(0, c.message.size()), c.message) << c.answer << " gave " << plan.error();
  }
}

}  // namespace
}  // namespace sarvik::editor
