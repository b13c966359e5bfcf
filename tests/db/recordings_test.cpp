#include "db/recordings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/guard.h"

#include "db/commands.h"
#include "db_fixture.h"
#include "support/derived_files.h"

namespace sarvik::db {
namespace {

using testing::DbTest;

StepRow make_step(int i) {
  StepRow s;
  s.order_index = i;
  s.step_number = i + 1;
  s.title = "step " + std::to_string(i);
  s.action_type = "click";
  s.screenshot_path = "/nowhere/s" + std::to_string(i) + ".jpg";
  s.timestamp = 1000 + i;
  s.window_title = "win";
  s.uia_anchor = R"({"cls":"Button"})";
  return s;
}

RecordingSave make_recording(const std::string& id, int steps, const std::string& title = "录制") {
  RecordingSave r{id, title, "app", std::nullopt, {}};
  for (int i = 0; i < steps; ++i) r.steps.push_back(make_step(i));
  return r;
}

class SaveTest : public DbTest {};

TEST_F(SaveTest, StoresRowsWithNullsForAbsentValues) {
  auto r = make_recording("r1", 2);
  r.steps[1].x = 10;
  r.steps[1].scroll_delta = -120;
  r.steps[1].after_screenshot_path = "/a.jpg";
  r.steps[1].mouse_button = "right";
  ASSERT_TRUE(save_recording_to_db(conn_, r).ok());

  EXPECT_EQ(text("SELECT status || '|' || total_steps || '|' || user_id || '|' || ifnull(target_app, 'NULL') || "
                 "'|' || ifnull(translations, 'NULL') FROM recordings WHERE id = 'r1'"),
            "completed|2|__local__|NULL|NULL");
  EXPECT_EQ(count("SELECT COUNT(*) FROM steps WHERE recording_id = 'r1' AND x IS NULL AND y IS NULL AND crop_w IS "
                  "NULL AND crop_h IS NULL AND start_x IS NULL AND start_y IS NULL AND end_x IS NULL AND end_y IS "
                  "NULL AND scroll_delta IS NULL AND after_screenshot_path IS NULL"),
            1);
  EXPECT_EQ(text("SELECT x || '|' || scroll_delta || '|' || after_screenshot_path || '|' || mouse_button || '|' || "
                 "uia_anchor || '|' || timestamp FROM steps WHERE order_index = 1"),
            R"(10|-120|/a.jpg|right|{"cls":"Button"}|1001)");
  EXPECT_EQ(count("SELECT length(id) FROM steps LIMIT 1"), 36);
}

TEST_F(SaveTest, EmptyStepsAndDuplicateIdsAndFreshStepIds) {
  ASSERT_TRUE(save_recording_to_db(conn_, make_recording("empty", 0)).ok());
  EXPECT_EQ(count("SELECT total_steps FROM recordings WHERE id = 'empty'"), 0);

  ASSERT_TRUE(save_recording_to_db(conn_, make_recording("a", 3)).ok());
  const std::string ids_before = text("SELECT group_concat(id) FROM steps WHERE recording_id = 'a'");
  auto again = save_recording_to_db(conn_, make_recording("a", 3));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Insert recording failed: UNIQUE constraint failed: recordings.id");
  EXPECT_EQ(text("SELECT group_concat(id) FROM steps WHERE recording_id = 'a'"), ids_before);

  ASSERT_TRUE(save_recording_to_db(conn_, make_recording("b", 3)).ok());
  EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM steps"), 6);
}

TEST_F(SaveTest, FailingThirdStepLeavesNothing) {
  exec(
      "CREATE TRIGGER third_fails BEFORE INSERT ON steps WHEN NEW.order_index = 2 "
      "BEGIN SELECT RAISE(ABORT, 'third step refused'); END;");
  auto saved = save_recording_to_db(conn_, make_recording("r", 5));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error(), "Insert step failed: third step refused");
  EXPECT_EQ(count("SELECT COUNT(*) FROM recordings"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM steps"), 0);
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(SaveTest, ClaimMovesOnlyLocalRecordings) {
  ASSERT_TRUE(save_recording_to_db(conn_, make_recording("r", 0)).ok());
  ASSERT_TRUE(save_recording_to_db(conn_, make_recording("owned", 0, "x")).ok());
  exec("UPDATE recordings SET user_id = 'A' WHERE id = 'owned'");
  struct Case {
    const char* recording;
    const char* user;
    bool moved;
  };
  const Case cases[] = {{"r", "__local__", false}, {"r", "", false}, {"missing", "B", false},
                        {"owned", "B", false},     {"r", "B", true}, {"r", "C", false}};
  for (const auto& c : cases)
    EXPECT_EQ(claim_recording_for_user(conn_, c.recording, c.user).value(), c.moved) << c.recording << c.user;
  EXPECT_EQ(text("SELECT group_concat(id || '=' || user_id) FROM (SELECT * FROM recordings ORDER BY id)"),
            "owned=A,r=B");
}

TEST_F(SaveTest, TranslationsColumn) {
  ASSERT_TRUE(save_recording_to_db(conn_, make_recording("r", 0)).ok());
  EXPECT_FALSE(read_translations(conn_, "r").value());
  exec("UPDATE recordings SET translations = '' WHERE id = 'r'");
  EXPECT_FALSE(read_translations(conn_, "r").value());
  EXPECT_EQ(read_translations(conn_, "missing").error(), "read translations failed: Query returned no rows");

  exec("UPDATE recordings SET updated_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(write_translations(conn_, "r", R"({"en":{}})").ok());
  EXPECT_EQ(read_translations(conn_, "r").value(), R"({"en":{}})");
  EXPECT_NE(text("SELECT updated_at FROM recordings"), "2000-01-01 00:00:00");
  EXPECT_EQ(write_translations(conn_, "missing", "{}").error(), "recording missing not found");
}

TEST(ClipTitle, CutsByCharactersAndDropsOpenParen) {
  std::string cn;
  for (int i = 0; i < 30; ++i) cn += "字";
  EXPECT_EQ(clip_title(cn + "多"), cn);
  std::string twenty_nine(29, 'a');
  EXPECT_EQ(clip_title(twenty_nine + "（b"), twenty_nine);
  EXPECT_EQ(clip_title(std::string(28, 'a') + "（（"), std::string(28, 'a'));
  EXPECT_EQ(clip_title("short"), "short");
}

class TitleTest : public DbTest {
 protected:
  void take(const std::string& title) {
    ASSERT_TRUE(save_recording_to_db(conn_, make_recording("id" + std::to_string(++n_), 0, title)).ok());
  }
  int n_ = 0;
};

TEST_F(TitleTest, StripsCopySuffixesBeforeProbing) {
  struct Case {
    std::string title;
    std::string base;
  };
  const Case cases[] = {
      {"报告（副本）（副本 3）", "报告"},
      {"报告(副本 12)", "报告"},
      {"报告（副本 12)", "报告"},
      {"报告(副本\u3000７)", "报告(副本\u3000７)"},  // fullwidth digit is no ASCII digit
      {"报告（副本 ）", "报告（副本 ）"},
      {"报告（副本x）", "报告（副本x）"},
      {"报告（副本）x", "报告（副本）x"},
      {"（副本）", ""},
      {"报告  （副本）", "报告"},
      {std::string(40, 'a') + "（副本 2）", std::string(30, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(find_unique_title(conn_, c.title), c.base) << c.title;
}

TEST_F(TitleTest, AppendsFirstFreeSuffix) {
  EXPECT_EQ(find_unique_title(conn_, "报告"), "报告");
  take("报告");
  EXPECT_EQ(find_unique_title(conn_, "报告（副本）"), "报告（副本）");
  take("报告（副本）");
  EXPECT_EQ(find_unique_title(conn_, "报告（副本）（副本 3）"), "报告（副本 2）");
  take("报告（副本 2）");
  EXPECT_EQ(find_unique_title(conn_, "报告"), "报告（副本 3）");

  exec("BEGIN");
  for (int n = 3; n <= 999; ++n)
    exec("INSERT INTO recordings (id, title) VALUES ('full" + std::to_string(n) + "', '满（副本 " + std::to_string(n) +
         "）')");
  exec("COMMIT");
  take("满");
  take("满（副本）");
  take("满（副本 2）");
  const std::string fallback = find_unique_title(conn_, "满");
  ASSERT_TRUE(fallback.starts_with("满（副本 ")) << fallback;
  EXPECT_EQ(fallback.size(), std::string("满（副本 ").size() + 36 + std::string("）").size());
}

class CommandsTest : public DbTest {};

TEST_F(CommandsTest, SaveMakesTitleUniqueAndClips) {
  const std::string forty(40, 't');
  ASSERT_TRUE(save_recording(db_, make_recording("a", 1, forty)).ok());
  ASSERT_TRUE(save_recording(db_, make_recording("b", 1, forty)).ok());
  EXPECT_EQ(text("SELECT title FROM recordings WHERE id = 'a'"), std::string(30, 't'));
  EXPECT_EQ(text("SELECT title FROM recordings WHERE id = 'b'"), std::string(30, 't') + "（副本）");
  auto dup = save_recording(db_, make_recording("a", 1));
  EXPECT_EQ(dup.error(), "Insert recording failed: UNIQUE constraint failed: recordings.id");
}

// A saved step may name a picture of the store, but no file kept of one:
// the recording is refused whole and nothing is stored.
TEST_F(CommandsTest, SaveRefusesAStepNamingAFileKeptOfAPicture) {
  const std::string picture = (db_.screenshots().folder() / "click_1000_1.jpg").string();
  const auto derived = sarvik::testing::write_derived_files(db_.screenshots(), "click_1000_1.jpg", "\xFF\xD8\xFF");
  for (const auto& f : derived) {
    for (auto column : {&StepRow::screenshot_path, &StepRow::before_screenshot_path}) {
      RecordingSave r = make_recording("r", 2);
      r.steps[1].*column = f.path.string();
      auto saved = save_recording(db_, r);
      ASSERT_FALSE(saved.ok()) << f.what;
      EXPECT_NE(saved.error().find(f.path.string()), std::string::npos) << saved.error();
    }
    RecordingSave r = make_recording("r", 1);
    r.steps[0].after_screenshot_path = f.path.string();
    EXPECT_FALSE(save_recording(db_, r).ok()) << f.what;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM recordings"), 0);
  RecordingSave r = make_recording("r", 1);
  r.steps[0].screenshot_path = picture;
  EXPECT_TRUE(save_recording(db_, r).ok());
}

TEST_F(CommandsTest, AutoEnhanceFollowsTheSwitch) {
  std::vector<std::string> started;
  const AutoEnhance enhance = [&](DbState& db, const std::string& id) {
    // Called after the lock is released: the run may take it.
    EXPECT_TRUE(db.lock().ok());
    started.push_back(id);
  };
  struct Case {
    std::optional<std::string> value;
    bool starts;
  };
  const Case cases[] = {{std::nullopt, false}, {"1", true},    {"true", true}, {"TRUE", false},
                        {" true", false},      {"yes", false}, {"0", false},   {"false", false}};
  int n = 0;
  for (const auto& c : cases) {
    if (c.value) exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('ai_auto_enhance', '" + *c.value + "')");
    const std::string id = "r" + std::to_string(++n);
    started.clear();
    ASSERT_TRUE(save_recording(db_, make_recording(id, 0, id), enhance).ok());
    EXPECT_EQ(started.size(), c.starts ? 1u : 0u) << c.value.value_or("(unset)");
  }
  // A recording already generated is not enhanced again.
  exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('ai_auto_enhance', '1')");
  exec(
      "CREATE TRIGGER mark AFTER INSERT ON recordings BEGIN "
      "UPDATE recordings SET ai_generated = 1 WHERE id = NEW.id; END;");
  started.clear();
  ASSERT_TRUE(save_recording(db_, make_recording("generated", 0, "g"), enhance).ok());
  EXPECT_TRUE(started.empty());
}

TEST_F(CommandsTest, EnhancementMayUseTheDatabaseFromAnotherThread) {
  exec("INSERT INTO settings (key, value) VALUES ('ai_auto_enhance', 'true')");
  std::vector<std::thread> jobs;
  std::atomic<int> seen{0};
  const AutoEnhance enhance = [&](DbState& db, const std::string& id) {
    jobs.push_back(spawn_thread("enhance", [&db, id, &seen] {
      auto list = list_recordings(db);
      if (list) seen += static_cast<int>(list->size());
      (void)update_recording_app_name(db, id, "enhanced");
    }));
  };
  for (int i = 0; i < 4; ++i) {
    const std::string id = "t" + std::to_string(i);
    ASSERT_TRUE(save_recording(db_, make_recording(id, 2, id), enhance).ok());
  }
  for (auto& job : jobs) job.join();
  EXPECT_GE(seen.load(), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recordings WHERE app_name = 'enhanced'"), 4);
}

TEST_F(CommandsTest, ListShowsCurrentOwnersRecordingsNewestFirst) {
  for (const char* id : {"old", "new", "theirs"}) ASSERT_TRUE(save_recording(db_, make_recording(id, 0, id)).ok());
  exec("UPDATE recordings SET created_at = '2020-01-01 00:00:00', ai_generated = 2 WHERE id = 'old'");
  exec("UPDATE recordings SET user_id = 'U' WHERE id = 'theirs'");

  auto ids = [&] {
    std::vector<std::string> out;
    const auto list = list_recordings(db_).value();
    for (const auto& s : list) out.push_back(s.id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "old"}));
  auto list = list_recordings(db_).value();
  EXPECT_TRUE(list[1].ai_generated);
  EXPECT_FALSE(list[0].ai_generated || list[0].text_redacted || list[0].scan_redacted);
  EXPECT_EQ(list[0].status, "completed");

  ASSERT_TRUE(set_current_user(db_, "").ok());
  EXPECT_EQ(ids(), (std::vector<std::string>{"new", "old"}));
  ASSERT_TRUE(set_current_user(db_, "U").ok());
  EXPECT_EQ(ids(), (std::vector<std::string>{"theirs"}));
}

TEST_F(CommandsTest, ClaimUsesGivenOrCurrentUser) {
  ASSERT_TRUE(save_recording(db_, make_recording("r", 0)).ok());
  EXPECT_FALSE(claim_recording(db_, "r", std::nullopt).value());
  EXPECT_FALSE(claim_recording(db_, "r", "__local__").value());
  ASSERT_TRUE(set_current_user(db_, "").ok());
  EXPECT_FALSE(claim_recording(db_, "r", "").value());
  ASSERT_TRUE(set_current_user(db_, "me").ok());
  EXPECT_TRUE(claim_recording(db_, "r", "").value());
  EXPECT_EQ(text("SELECT user_id FROM recordings"), "me");
  EXPECT_FALSE(claim_recording(db_, "r", "other").value());
  EXPECT_EQ(text("SELECT user_id FROM recordings"), "me");
}

TEST_F(CommandsTest, SetCurrentUserLogsQuotedId) {
  const auto logs = dir_ / "state";
  std::filesystem::create_directories(logs / "岚栈");
  sarvik::testing::ScopedEnv state("XDG_STATE_HOME", logs.string());
  ASSERT_TRUE(set_current_user(db_, "a\"b\\c\n").ok());
  EXPECT_EQ(sarvik::testing::read_file(logs / "岚栈" / "sarvik_debug.log"),
            "[set_current_user] user_id=\"a\\\"b\\\\c\\n\" result=Ok(\"ok\")\n");
  EXPECT_EQ(quote_for_log(std::string("\x01\0用", 5)), "\"\\u{1}\\0用\"");
}

TEST_F(CommandsTest, UpdateAppNameAndPoisonedLock) {
  ASSERT_TRUE(save_recording(db_, make_recording("r", 0)).ok());
  ASSERT_TRUE(update_recording_app_name(db_, "r", "").ok());
  EXPECT_EQ(text("SELECT app_name FROM recordings"), "");
  EXPECT_EQ(update_recording_app_name(db_, "missing", "x").error(), "Recording not found: missing");

  poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(list_recordings(db_).error(), poisoned);
  EXPECT_EQ(save_recording(db_, make_recording("p", 0)).error(), poisoned);
  EXPECT_EQ(claim_recording(db_, "r", "u").error(), poisoned);
  EXPECT_EQ(set_current_user(db_, "u").error(), poisoned);
  EXPECT_EQ(update_recording_app_name(db_, "r", "x").error(), poisoned);
  EXPECT_EQ(duplicate_recording(db_, "r").error(), poisoned);
  EXPECT_EQ(delete_recording(db_, "r").error(), poisoned);
  EXPECT_EQ(delete_recordings(db_, {"r"}).error(), poisoned);
}

}  // namespace
}  // namespace sarvik::db
