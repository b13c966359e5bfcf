#include "db/steps_table.h"

#include <set>

#include <gtest/gtest.h>

#include "db/db_fixture.h"

namespace sarvik::db::testing {
namespace {

class StepsTableTest : public DbTest {
 protected:
  StepsTableTest() { exec("INSERT INTO recordings (id, title) VALUES ('r', 'T')"); }

  static StepRow full_row() {
    StepRow r;
    r.id = "s1";
    r.recording_id = "r";
    r.order_index = 3;
    r.step_number = 4;
    r.action_type = "click";
    r.title = "点击";
    r.description = "d";
    r.tip = "t";
    r.screenshot_path = "/a.jpg";
    r.annotated_path = "/b.jpg";
    r.before_screenshot_path = "/c.jpg";
    r.created_at = "2025-01-02 03:04:05";
    r.x = 1;
    r.y = -2;
    r.after_screenshot_path = "/d.jpg";
    r.timestamp = 1'700'000'000'123;
    r.window_title = "w";
    r.crop_w = 5;
    r.crop_h = 6;
    r.is_variable = true;
    r.param_name = "p";
    r.hotkey_combo = "Ctrl+C";
    r.uia_anchor = "{}";
    r.mouse_button = "right";
    r.start_x = 7;
    r.start_y = 8;
    r.end_x = 9;
    r.end_y = 10;
    r.scroll_delta = -120;
    return r;
  }
};

// A column added to the schema but not to the row would be dropped by every
// copy (duplicate, undo, merge undo) without a word.
TEST_F(StepsTableTest, TheRowNamesEveryColumnOfTheTable) {
  std::set<std::string> table;
  auto info = conn_.prepare("SELECT name FROM pragma_table_info('steps')").value();
  while (info.step().value()) table.insert(info.text(0).value());
  std::set<std::string> row;
  for (const auto& f : step_fields()) EXPECT_TRUE(row.insert(std::string(f.name)).second) << f.name;
  EXPECT_EQ(row, table);
}

TEST_F(StepsTableTest, AnInsertedRowReadsBackWhole) {
  ASSERT_TRUE(insert_step(conn_, full_row()).ok());
  StepRow sparse;
  sparse.id = "s2";
  sparse.recording_id = "r";
  sparse.order_index = 9;
  ASSERT_TRUE(insert_step(conn_, sparse).ok());

  auto rows = load_steps(conn_, "r");
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0], full_row());
  // Unset columns hold their defaults; no created_at writes now.
  EXPECT_FALSE((*rows)[1].window_title.has_value());
  EXPECT_FALSE((*rows)[1].x.has_value());
  EXPECT_EQ(text("SELECT annotated_path FROM steps WHERE id = 's2'"), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM steps WHERE id = 's2' AND created_at >= datetime('now', '-1 minute')"), 1);
}

TEST_F(StepsTableTest, AStrayValueFailsAStrictReadAndOnlyHidesWhatTheModeSays) {
  StepRow a = full_row();
  StepRow b = full_row();
  b.id = "s2";
  b.order_index = 5;
  ASSERT_TRUE(insert_step(conn_, a).ok());
  ASSERT_TRUE(insert_step(conn_, b).ok());
  exec("UPDATE steps SET start_x = 'left' WHERE id = 's1'");

  EXPECT_FALSE(load_steps(conn_, "r").ok());
  auto skipped = load_steps(conn_, "r", StepRead::strict, BadRows::skip);
  ASSERT_TRUE(skipped.ok());
  ASSERT_EQ(skipped->size(), 1u);
  EXPECT_EQ((*skipped)[0].id, "s2");

  // Outside the merge's own columns a stray value reads as the default.
  auto lenient = load_steps(conn_, "r", StepRead::lenient_extras, BadRows::skip);
  ASSERT_TRUE(lenient.ok());
  ASSERT_EQ(lenient->size(), 2u);
  EXPECT_FALSE((*lenient)[0].start_x.has_value());
  EXPECT_EQ((*lenient)[0].end_x, 9);

  exec("UPDATE steps SET x = 'left' WHERE id = 's1'");
  auto core = load_steps(conn_, "r", StepRead::lenient_extras, BadRows::skip);
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(core->size(), 1u);
}

TEST(StepJson, FieldsReadByTheirColumnTypes) {
  const auto reader = step_json_reader("Probe", {step_json_field("title"), step_json_field("x"),
                                                 step_json_field("window_title", {}, /*not_null=*/true),
                                                 step_json_field("after_screenshot_path")});
  auto read = reader.read(json::Value::parse(R"({"title":"t","window_title":"w"})"));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->window_title, "w");
  EXPECT_FALSE(read->x.has_value());

  EXPECT_EQ(reader.read(json::Value::parse(R"({"x":1,"window_title":"w"})")).error(), "missing field `title`");
  EXPECT_EQ(reader.read(json::Value::parse(R"({"title":"t"})")).error(), "missing field `window_title`");
  EXPECT_EQ(reader.read(json::Value::parse(R"({"title":"t","window_title":null})")).error(),
            "invalid type: null, expected a string");

  StepRow row;
  row.title = "t";
  row.x = 3;
  EXPECT_EQ(json::write(step_json_array(row, {"title", "x", "y", "is_variable"})), R"(["t",3,null,false])");
}

}  // namespace
}  // namespace sarvik::db::testing
