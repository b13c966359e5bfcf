#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "db/commands.h"
#include "db/recordings.h"
#include "db/screenshot_store.h"
#include "db/space_reserve.h"
#include "db_fixture.h"
#include "support/screenshots.h"
#include "support/small_disk.h"

namespace sarvik::db {
namespace {

namespace fs = std::filesystem;

class CopyDeleteTest : public testing::DbTest {
 protected:
  CopyDeleteTest() {
    fs::create_directories(folder_);
    for (const char* name : {"main.jpg", "ann.jpg", "before.jpg", "after.jpg", "shared.jpg"})
      std::ofstream(folder_ / name) << name;
    std::ofstream(outside_) << "not ours";
  }

  std::string in_folder(const char* name) const { return (folder_ / name).string(); }

  // One recording "src" with one step using all four screenshot columns and
  // every other step column set, plus a second step without screenshots.
  void store_source() {
    exec(
        "INSERT INTO recordings (id, title, app_name, target_app, user_id, status, total_steps, translations, "
        "ai_generated, text_redacted, scan_redacted, duration_secs) VALUES ('src', '报告', 'app', NULL, 'U', "
        "'idle', 7, '{\"en\":1}', 1, 2, 3, 99)");
    exec(
        "INSERT INTO steps (id, recording_id, order_index, step_number, action_type, title, description, tip, "
        "screenshot_path, annotated_path, before_screenshot_path, x, y, crop_w, crop_h, after_screenshot_path, "
        "timestamp, window_title, is_variable, param_name, mouse_button, hotkey_combo, uia_anchor, start_x, "
        "start_y, end_x, end_y, scroll_delta) VALUES ('s1', 'src', 0, 1, 'drag', 't', 'd', 'tip', '" +
        in_folder("main.jpg") + "', '" + in_folder("ann.jpg") + "', '" + in_folder("before.jpg") + "', 1, 2, 3, 4, '" +
        in_folder("after.jpg") + "', 77, 'win', 1, 'p', 'left', 'Ctrl+C', '{\"cls\":\"X\"}', 10, 20, 30, 40, 5)");
    exec(
        "INSERT INTO steps (id, recording_id, order_index, step_number, screenshot_path, after_screenshot_path, "
        "window_title) VALUES ('s2', 'src', 1, 2, '" +
        outside_.string() + "', NULL, NULL)");
  }

  std::size_t files_in_folder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  fs::path folder_ = dir_ / "com.sarvik.app" / "tmp" / "sarvik_screenshots";
  fs::path outside_ = dir_ / "outside.jpg";
};

TEST_F(CopyDeleteTest, DuplicateCopiesRowsFilesAndView) {
  ASSERT_EQ(sarvik::testing::screenshots_folder(), folder_);
  store_source();
  exec(R"(INSERT INTO settings (key, value) VALUES ('sarvik_view::src',
       '{"stepViewCropped":{"s1":{"z":1},"gone":true},"globalView":{"b":2,"a":1}}'))");

  auto copy = duplicate_recording(db_, "src");
  ASSERT_TRUE(copy.ok()) << copy.error();
  const std::string id = *copy;
  EXPECT_EQ(id.size(), 36u);

  EXPECT_EQ(text("SELECT title || '|' || app_name || '|' || ifnull(target_app, 'NULL') || '|' || user_id || '|' || "
                 "status || '|' || total_steps || '|' || translations || '|' || ai_generated || text_redacted || "
                 "scan_redacted || '|' || duration_secs FROM recordings WHERE id = '" +
                 id + "'"),
            R"(报告（副本）|app|NULL|U|completed|2|{"en":1}|123|0)");

  // Every step column but the id and the file copies is carried over.
  EXPECT_EQ(text("SELECT order_index || step_number || action_type || title || description || tip || x || y || "
                 "crop_w || crop_h || timestamp || window_title || is_variable || param_name || mouse_button || "
                 "hotkey_combo || uia_anchor || start_x || start_y || end_x || end_y || scroll_delta FROM steps "
                 "WHERE recording_id = '" +
                 id + "' AND order_index = 0"),
            R"(01dragtdtip123477win1pleftCtrl+C{"cls":"X"}102030405)");

  auto paths = conn_
                   .prepare(
                       "SELECT screenshot_path, annotated_path, before_screenshot_path, after_screenshot_path, "
                       "id FROM steps WHERE recording_id = ?1 ORDER BY order_index")
                   .value();
  ASSERT_TRUE(paths.bind(1, id).ok());
  ASSERT_TRUE(paths.step().value());
  const char* originals[] = {"main.jpg", "ann.jpg", "before.jpg", "after.jpg"};
  for (int i = 0; i < 4; ++i) {
    const fs::path copied = paths.text(i).value();
    EXPECT_EQ(copied.parent_path(), folder_);
    EXPECT_EQ(copied.extension(), ".jpg");
    EXPECT_EQ(sarvik::testing::read_file(copied), originals[i]);
  }
  const std::string new_step = paths.text(4).value();
  // A path outside the program's folders is not copied; NULL after becomes "".
  ASSERT_TRUE(paths.step().value());
  EXPECT_EQ(paths.text(0).value(), "");
  EXPECT_EQ(paths.text(3).value(), "");

  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'sarvik_view::" + id + "'"),
            R"({"globalView":{"a":1,"b":2},"stepViewCropped":{")" + new_step + R"(":{"z":1}}})");
}

TEST_F(CopyDeleteTest, DuplicateFailuresWriteNothingAndLeaveNoCopies) {
  auto missing = duplicate_recording(db_, "nope");
  EXPECT_EQ(missing.error(), "源教程不存在: Query returned no rows");

  store_source();
  exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON steps WHEN NEW.recording_id <> 'src' "
      "BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const std::size_t before = files_in_folder();
  auto failed = duplicate_recording(db_, "src");
  EXPECT_EQ(failed.error(), "复制步骤失败: disk full");
  EXPECT_EQ(count("SELECT COUNT(*) FROM recordings"), 1);
  EXPECT_EQ(files_in_folder(), before);
}

TEST_F(CopyDeleteTest, DeleteRemovesOnlyUnsharedFilesOfOurFolder) {
  store_source();
  // Another recording still shows one of the files.
  exec("INSERT INTO recordings (id) VALUES ('other')");
  exec("INSERT INTO steps (id, recording_id, before_screenshot_path) VALUES ('o1', 'other', '" +
       in_folder("before.jpg") + "')");

  ASSERT_TRUE(delete_recording(db_, "src").ok());
  EXPECT_EQ(count("SELECT COUNT(*) FROM recordings WHERE id = 'src'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM steps WHERE recording_id = 'src'"), 0);
  for (const char* gone : {"main.jpg", "ann.jpg", "after.jpg"}) EXPECT_FALSE(fs::exists(folder_ / gone)) << gone;
  EXPECT_TRUE(fs::exists(folder_ / "before.jpg"));
  EXPECT_TRUE(fs::exists(folder_ / "shared.jpg"));
  EXPECT_TRUE(fs::exists(outside_));

  EXPECT_TRUE(delete_recording(db_, "src").ok());
}

// Masking a picture in place keeps its original in the backup folder; the
// original goes with the picture, and stays while another recording shows it.
TEST_F(CopyDeleteTest, DeleteRemovesTheOriginalsKeptOfItsPictures) {
  store_source();
  exec("INSERT INTO recordings (id) VALUES ('other')");
  // "main_2.jpg" is a picture of its own, not the second original of main.jpg.
  std::ofstream(folder_ / "main_2.jpg") << "main_2";
  exec("INSERT INTO steps (id, recording_id, before_screenshot_path, screenshot_path) VALUES ('o1', 'other', '" +
       in_folder("before.jpg") + "', '" + in_folder("main_2.jpg") + "')");
  const fs::path backups = db_.screenshots().backup_folder();
  fs::create_directories(backups);
  const char* originals[] = {"1700000000000_main.jpg",
                             "1700000000000_main_1.jpg",
                             "1700000000001_ann.jpg",
                             "1700000000002_after.jpg",
                             "1700000000003_before.jpg",
                             "1700000000004_main_2.jpg",
                             "1700000000005_shared.jpg",
                             "main.jpg",
                             "x_main.jpg"};
  for (const char* name : originals) std::ofstream(backups / name) << name;
  fs::create_symlink(outside_, backups / "1700000000006_after.jpg");

  ASSERT_TRUE(delete_recording(db_, "src").ok());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(backups)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left,
            (std::set<std::string>{"1700000000003_before.jpg", "1700000000004_main_2.jpg", "1700000000005_shared.jpg",
                                   "main.jpg", "x_main.jpg", "1700000000006_after.jpg"}));
  EXPECT_TRUE(fs::exists(outside_));
}

// On a disk filled to the last byte SQLite has no room for the journal of a
// delete: a recording's own pictures make that room, and for one without
// pictures the reserve beside the database does, again and again.
TEST(DeleteOnAFullDisk, PicturesOrTheReserveMakeRoomForTheRows) {
  sarvik::testing::SmallDisk disk(6 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  const fs::path shots = ScreenshotStore::folder_in(disk / "tmp");
  fs::create_directories(shots);
  DbState db(open_shared_connection(disk / "sarvik.db").value(), std::make_shared<ScreenshotStore>(disk / "tmp"));
  {
    auto conn = db.lock().value();
    auto stored = conn->execute_batch(
        "INSERT INTO recordings (id) VALUES ('pictures'), ('bare'), ('bare2'), ('kept');"
        "INSERT INTO steps (id, recording_id, screenshot_path) VALUES ('s1', 'pictures', '" +
        (shots / "a.jpg").string() +
        "');"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199) "
        "INSERT INTO steps (id, recording_id, order_index, description) "
        "SELECT r.id || '-' || n.i, r.id, n.i, printf('%.1000c', 'd') FROM n, (SELECT 'bare' AS id UNION ALL "
        "SELECT 'bare2' UNION ALL SELECT 'kept') AS r;");
    ASSERT_TRUE(stored.ok()) << stored.error();
  }
  std::ofstream(shots / "a.jpg") << std::string(256 << 10, 'p');
  const fs::path original = ScreenshotStore::backup_folder_in(disk / "tmp") / "1700000000000_a.jpg";
  fs::create_directories(original.parent_path());
  std::ofstream(original) << "original";
  ASSERT_TRUE(make_space_reserve(disk / "sarvik.db"));
  disk.fill();

  for (const char* id : {"bare", "pictures", "bare2"}) EXPECT_TRUE(delete_recording(db, id).ok()) << id;
  EXPECT_FALSE(fs::exists(shots / "a.jpg"));
  EXPECT_FALSE(fs::exists(original));
  EXPECT_TRUE(fs::exists(space_reserve_path(disk / "sarvik.db")));
  auto conn = db.lock().value();
  auto left = conn->prepare("SELECT group_concat(DISTINCT recording_id) FROM steps").value();
  ASSERT_TRUE(left.step().value());
  EXPECT_EQ(left.text(0).value(), "kept");
}

TEST_F(CopyDeleteTest, DeleteManyCountsDeletedRows) {
  for (const char* id : {"a", "b"}) exec(std::string("INSERT INTO recordings (id) VALUES ('") + id + "')");
  EXPECT_EQ(delete_recordings(db_, {}).value(), 0u);
  EXPECT_EQ(delete_recordings(db_, {"a", "missing", "b"}).value(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM recordings"), 0);
}

}  // namespace
}  // namespace sarvik::db
