#include <gtest/gtest.h>

#include "editor/editor_fixture.h"
#include "editor/merge.h"

namespace sarvik::editor {
namespace {

class MergeApplyTest : public testing::EditorTest {
 protected:
  MergeApplyTest() {
    add_recording("r", "R");
    add_recording("other", "O");
    add_step("other", "o1", 0, "O1");
    // Each step's media names the step, so the survivor shows whose it took.
    const char* types[] = {"click", "type", "click", "paste", "click"};
    for (int i = 0; i < 5; ++i) {
      const std::string id = "s" + std::to_string(i + 1);
      add_step("r", id, i, "T" + id,
               std::string("action_type = '") + types[i] + "', description = 'd" + id + "', screenshot_path = '" + id +
                   ".png', annotated_path = '" + id + "m.png', after_screenshot_path = '" + id +
                   "a.png', x = " + std::to_string(i * 10) + ", y = 1, crop_w = 5, crop_h = 6, tip = 'tip" + id + "'");
    }
  }
  Result<std::uint64_t> apply(const std::vector<MergeGroup>& groups, const std::vector<std::string>& removed = {}) {
    auto guard = db().lock();
    return apply_merge_plan(**guard, "r", groups, removed, true);
  }
  std::vector<std::string> steps() {
    return rows(
        "SELECT id, order_index, step_number, title, description, screenshot_path, annotated_path, "
        "after_screenshot_path, x, tip FROM steps WHERE recording_id = 'r' ORDER BY order_index");
  }
};

TEST(MergeMediaMember, LastTypingOrPasteElseLast) {
  struct Case {
    std::vector<std::string> types;
    std::size_t member;
  } cases[] = {
      {{"click", "type", "click"}, 1}, {{"click", "click"}, 1}, {{"paste", "click"}, 0},
      {{"type", "paste", "click"}, 1}, {{"Type", "click"}, 1},  {{"click"}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(media_member(c.types), c.member) << ::testing::PrintToString(c.types);
}

TEST_F(MergeApplyTest, GroupTakesMediaAndDescriptionAndRenumbers) {
  auto deleted =
      apply({{{"s1", "s2", "s3"}, std::nullopt, std::nullopt}, {{"s4"}, std::nullopt, std::string("New")}}, {"s5"});
  ASSERT_TRUE(deleted.ok()) << deleted.error();
  EXPECT_EQ(*deleted, 3u);
  EXPECT_EQ(steps(), (std::vector<std::string>{"s1|0|1|Ts1|ds3|s2.png|s2m.png|s2a.png|10|tips1",
                                               "s4|1|2|New|ds4|s4.png|s4m.png|s4a.png|30|tips4"}));
  EXPECT_EQ(one("SELECT total_steps FROM recordings WHERE id = 'r'"), "2");
  EXPECT_EQ(one("SELECT COUNT(*) FROM step_snapshots WHERE recording_id = 'r'"), "1");
}

TEST_F(MergeApplyTest, DescriptionFallsBackToFirstWhenLastIsBlank) {
  exec("UPDATE steps SET description = ' \t' WHERE id = 's2'");
  ASSERT_TRUE(apply({{{"s1", "s2"}, std::nullopt, std::nullopt}}).ok());
  EXPECT_EQ(one("SELECT description FROM steps WHERE id = 's1'"), "ds1");
  exec("UPDATE steps SET description = ' keep ' WHERE id = 's3'");
  ASSERT_TRUE(apply({{{"s1", "s3"}, std::nullopt, std::nullopt}}).ok());
  EXPECT_EQ(one("SELECT description FROM steps WHERE id = 's1'"), " keep ");
  ASSERT_TRUE(apply({{{"s1", "s4"}, std::string(""), std::nullopt}}).ok());
  EXPECT_EQ(one("SELECT description FROM steps WHERE id = 's1'"), "");
}

TEST_F(MergeApplyTest, BadPlansAreRefusedBeforeAnyWrite) {
  struct Case {
    std::vector<MergeGroup> groups;
    std::vector<std::string> removed;
    std::string message;
  } cases[] = {
      {{{{"s1", "s1"}, {}, {}}}, {}, "步骤 s1 在合并方案里重复出现"},
      {{{{"s1", "s2"}, {}, {}}, {{"s2"}, {}, {}}}, {}, "步骤 s2 在合并方案里重复出现"},
      {{{{"s1", "s2"}, {}, {}}}, {"s3", "s2"}, "步骤 s2 在合并方案里重复出现"},
      {{{{"s1", "o1"}, {}, {}}}, {}, "步骤 o1 不属于该录制或不存在"},
      {{}, {"nope"}, "步骤 nope 不属于该录制或不存在"},
  };
  const auto before = steps();
  for (const auto& c : cases) {
    auto done = apply(c.groups, c.removed);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error(), c.message);
  }
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(one("SELECT COUNT(*) FROM step_snapshots"), "0");
  exec("DELETE FROM steps WHERE recording_id = 'r'");
  EXPECT_EQ(apply({}).error(), "该录制没有步骤");
}

TEST_F(MergeApplyTest, FailureInsideRollsBackWithItsSnapshot) {
  // A trigger makes the last delete fail after the rewrite has begun.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON steps WHEN old.id = 's5' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  const auto before = steps();
  auto done = apply({{{"s1", "s2"}, std::nullopt, std::nullopt}}, {"s5"});
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("refused"), std::string::npos) << done.error();
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(one("SELECT COUNT(*) FROM step_snapshots"), "0");
}

TEST_F(MergeApplyTest, MergeStepsKeepsFirstGivenAndJoinsInRecordingOrder) {
  exec("UPDATE steps SET description = '  ' WHERE id = 's3'");
  ASSERT_TRUE(merge_steps(db(), "r", {"s5", "s3", "s2"}).ok());
  EXPECT_EQ(one("SELECT id, description, screenshot_path FROM steps WHERE recording_id = 'r' AND order_index = 2"),
            "s5|ds2\nds5|s2.png");
  EXPECT_EQ(one("SELECT COUNT(*) FROM edit_history WHERE recording_id = 'r'"), "1");
}

TEST_F(MergeApplyTest, MergeStepsRefusals) {
  EXPECT_EQ(merge_steps(db(), "r", {"s1"}).error(), "至少选择两个步骤才能合并");
  EXPECT_EQ(one("SELECT COUNT(*) FROM edit_history WHERE recording_id = 'r'"), "1");
  EXPECT_EQ(merge_steps(db(), "r", {"s1", "o1"}).error(), "步骤 o1 不属于该录制或不存在");
  exec("UPDATE steps SET description = ''");
  ASSERT_TRUE(merge_steps(db(), "r", {"s1", "s2"}).ok());
  EXPECT_EQ(one("SELECT description FROM steps WHERE id = 's1'"), "");
}

}  // namespace
}  // namespace sarvik::editor
