#include "export/export_records.h"

#include <gtest/gtest.h>

#include "db/db_fixture.h"

namespace sarvik::exporting {
namespace {

class LoadExportRecords : public db::testing::DbTest {
 protected:
  void SetUp() override {
    exec(
        "INSERT INTO recordings (id, title, app_name, total_steps, created_at) "
        "VALUES ('r1', 'Demo', 'Notepad', 7, '2025-01-31 08:45:12')");
  }
};

TEST_F(LoadExportRecords, RenumbersStepsByTheirStoredOrder) {
  // Stored out of insertion order, with gaps and stale, repeated numbers.
  exec("INSERT INTO recordings (id) VALUES ('other')");
  exec(
      "INSERT INTO steps (id, recording_id, order_index, step_number, action_type, title, x, y, crop_w, crop_h, "
      "is_variable, param_name) VALUES "
      "('c', 'r1', 9, 2, 'type', 'third', 5, 6, 7, 8, 0, ''),"
      "('a', 'r1', 0, 7, 'click', 'first', NULL, 20, NULL, NULL, 2, 'user'),"
      "('b', 'r1', 5, 2, 'drag', 'second', -3, -4, 100, 40, 1, ''),"
      "('z', 'other', 1, 1, 'click', 'not mine', 0, 0, 0, 0, 0, '')");
  auto loaded = load_export_records(db_, "r1");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const ExportRecording& r = loaded->recording;
  EXPECT_EQ(r.id, "r1");
  EXPECT_EQ(r.title, "Demo");
  EXPECT_EQ(r.app_name, "Notepad");
  EXPECT_EQ(r.created_at, "2025-01-31 08:45:12");
  EXPECT_EQ(r.total_steps, 7);  // as stored, not recounted

  const auto& steps = loaded->steps;
  ASSERT_EQ(steps.size(), 3u);
  const char* ids[] = {"a", "b", "c"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(steps[i].id, ids[i]);
    EXPECT_EQ(steps[i].order_index, std::int32_t(i));
    EXPECT_EQ(steps[i].step_number, std::int32_t(i + 1));
  }
  EXPECT_FALSE(steps[0].x.has_value());
  EXPECT_EQ(steps[0].y, 20);
  EXPECT_FALSE(steps[0].crop_w.has_value());
  EXPECT_TRUE(steps[0].is_variable);  // any non-zero value
  EXPECT_EQ(steps[0].param_name, "user");
  EXPECT_EQ(steps[1].x, -3);
  EXPECT_EQ(steps[1].crop_w, 100);
  EXPECT_EQ(steps[1].crop_h, 40);
  EXPECT_EQ(steps[1].action_type, "drag");
  EXPECT_FALSE(steps[2].is_variable);
  EXPECT_EQ(steps[2].title, "third");
}

TEST_F(LoadExportRecords, ARecordingWithoutStepsIsNoError) {
  auto loaded = load_export_records(db_, "r1");
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_TRUE(loaded->steps.empty());
}

TEST_F(LoadExportRecords, FailuresGiveTheDatabaseText) {
  struct Case {
    const char* name;
    const char* setup;
    const char* id;
    bool of_recording;     // the recording query failed: "Recording not found: " first
    const char* expected;  // the whole text, when it is known
  };
  const Case cases[] = {
      {"missing recording", "", "nope", true, "Recording not found: Query returned no rows"},
      {"recording column of the wrong type", "UPDATE recordings SET total_steps = 'many' WHERE id = 'r1'", "r1", true,
       nullptr},
      // A text column holding no text fails the whole load, not just the step.
      {"blob title", "INSERT INTO steps (id, recording_id, title) VALUES ('s', 'r1', X'00')", "r1", false, nullptr},
      {"x beyond 32 bits", "INSERT INTO steps (id, recording_id, x) VALUES ('s', 'r1', 1099511627776)", "r1", false,
       // x is result column 12 of the one step column list.
       "Integer 1099511627776 out of range at index 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM steps; UPDATE recordings SET total_steps = 7");
    if (*c.setup) exec(c.setup);
    auto loaded = load_export_records(db_, c.id);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().starts_with("Recording not found: "), c.of_recording) << loaded.error();
    if (c.expected) {
      EXPECT_EQ(loaded.error(), c.expected);
    }
  }
}

TEST_F(LoadExportRecords, PoisonedLockIsReported) {
  poison();
  auto loaded = load_export_records(db_, "r1");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error(), kPoisonedLockText);
}

}  // namespace
}  // namespace sarvik::exporting
