#include "export/skill_steps.h"

#include <gtest/gtest.h>

#include "db/db_fixture.h"

namespace sarvik::exporting {
namespace {

TEST(VagueIntent, TitlesThatNameOnlyTheActionAndWindow) {
  struct Case {
    const char* action;
    const char* title;
    bool vague;
  };
  const Case cases[] = {
      {"click", "点击在「记事本」中", true},
      {"type", "在「记事本」中输入", true},
      {"click", "  右键点击「a」「b」  ", true},  // first 「 to last 」
      {"click", "点击「保存」按钮", false},
      {"click", "打开文件", false},
      {"click", "", true},
      {"click", " \t\u3000", true},
      {"type", "输入", true},
      {"combo", "点击", false},
      {"shortcut", "", false},
      {"Combo", "点击", true},  // exact match only
      {"click", "点击在「记事本", false},
      {"click", "」点击在「", false},
      {"click", "「记事本」", false},  // nothing left is no bare verb
      {"click", "点击在「x」中的按钮", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_vague_intent(c.action, c.title), c.vague) << c.action << " " << c.title;
}

class SkillStepRows : public db::testing::DbTest {
 protected:
  void SetUp() override { exec("INSERT INTO recordings (id, title) VALUES ('r1', 'Demo'), ('r2', 'Other')"); }
};

TEST_F(SkillStepRows, RecordsFollowTheStoredColumns) {
  exec(
      "INSERT INTO steps (id, recording_id, order_index, step_number, action_type, title, window_title, x, y, "
      "start_x, start_y, end_x, end_y, scroll_delta, hotkey_combo, uia_anchor, description) VALUES "
      "('a', 'r1', 0, 4, 'drag', ' Move it ', ' Editor ', 1, 2, 10, 20, 30, 40, NULL, '', '', 'ignored'),"
      "('b', 'r1', 1, 9, 'click', '点击在「记事本」中', '', 5, 6, NULL, NULL, 7, 8, -120, ' ctrl+c ', "
      "' {\"name\": \"OK\", \"rect\": [1, 0.5]} ', 'not typed'),"
      "('c', 'r1', 2, 2, 'paste', 'Paste', 'W', NULL, 3, 1, 1, NULL, 4, NULL, '  ', '{\"cut\": ', '   '),"
      "('d', 'r1', 3, 1, 'type', 'Type', 'W', NULL, NULL, NULL, NULL, NULL, NULL, NULL, '', '[1] x', ' hi '),"
      "('z', 'r2', 0, 1, 'click', 'other recording', '', 0, 0, NULL, NULL, NULL, NULL, NULL, '', '', '')");
  const auto rows = load_skill_step_rows(conn_, "r1", false);
  ASSERT_EQ(rows.size(), 4u);
  for (std::int32_t n = 1; n <= 4; ++n) EXPECT_EQ(rows.at(n).n, n);  // not the stored 4, 9, 2, 1

  const auto& drag = rows.at(1);
  EXPECT_EQ(drag.action, "drag");
  EXPECT_EQ(drag.intent, "Move it");
  EXPECT_EQ(drag.window, "Editor");
  EXPECT_FALSE(drag.intent_vague);
  EXPECT_EQ(drag.point, SkillPoint(10, 20));
  EXPECT_EQ(drag.drag_to, SkillPoint(30, 40));
  EXPECT_FALSE(drag.text || drag.hotkey || drag.anchor || drag.scroll_delta || drag.screenshot);

  const auto& click = rows.at(2);
  EXPECT_TRUE(click.intent_vague);
  EXPECT_EQ(click.point, SkillPoint(5, 6));
  EXPECT_EQ(click.drag_to, SkillPoint(7, 8));  // whatever the action
  EXPECT_EQ(click.scroll_delta, -120);
  EXPECT_EQ(click.hotkey, " ctrl+c ");  // untrimmed
  EXPECT_FALSE(click.text);
  ASSERT_TRUE(click.anchor);
  EXPECT_EQ(*click.anchor, json::Value::parse(R"({"name": "OK", "rect": [1, 0.5]})"));
  EXPECT_TRUE(click.anchor->at("rect")[0].is_number_integer());

  const auto& paste = rows.at(3);
  EXPECT_FALSE(paste.point);  // a start point only counts for a drag, x is missing
  EXPECT_FALSE(paste.drag_to);
  EXPECT_FALSE(paste.hotkey);  // blank
  EXPECT_FALSE(paste.anchor);  // cut off
  EXPECT_FALSE(paste.text);    // blank description

  const auto& type = rows.at(4);
  EXPECT_EQ(type.text, "hi");
  EXPECT_FALSE(type.anchor);  // something after the value
  EXPECT_FALSE(type.point);
}

TEST_F(SkillStepRows, MaskingAfterTheVagueFlag) {
  exec(
      "INSERT INTO steps (id, recording_id, order_index, action_type, title, window_title, uia_anchor, "
      "description, hotkey_combo) VALUES ('a', 'r1', 0, 'type', '点击在「13812345678」中', '13812345678 chat', "
      "'{\"13812345678\": {\"deep\": [\"call 13812345678\"]}}', 'my 13812345678', '13812345678')");
  const auto plain = load_skill_step_rows(conn_, "r1", false).at(1);
  EXPECT_EQ(plain.intent, "点击在「13812345678」中");

  const auto masked = load_skill_step_rows(conn_, "r1", true).at(1);
  EXPECT_TRUE(masked.intent_vague);
  EXPECT_EQ(masked.intent, "点击在「[已隐藏]」中");
  EXPECT_EQ(masked.window, "[已隐藏] chat");
  EXPECT_EQ(masked.text, "my [已隐藏]");
  EXPECT_EQ(masked.hotkey, "[已隐藏]");  // a key combination leaves masked like every text
  // Member names stay; strings at any depth are masked.
  EXPECT_EQ(masked.anchor->at("13812345678").at("deep")[0], "call [已隐藏]");
}

TEST_F(SkillStepRows, NoRowsOrNoTableGiveNoRecords) {
  EXPECT_TRUE(load_skill_step_rows(conn_, "missing", false).empty());
  exec("DROP TABLE steps");
  EXPECT_TRUE(load_skill_step_rows(conn_, "r1", true).empty());
}

}  // namespace
}  // namespace sarvik::exporting
