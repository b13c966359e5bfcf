#include "db/screenshot_sweep.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "db/commands.h"
#include "db_fixture.h"

namespace sarvik::db {
namespace {

namespace fs = std::filesystem;

class SweepTest : public testing::DbTest {
 protected:
  SweepTest() { fs::create_directories(folder_); }

  std::string put(const std::string& name, const std::string& bytes = "\xFF\xD8\xFF") {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    return (folder_ / name).string();
  }
  std::set<std::string> left() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }
  std::size_t sweep() { return remove_unnamed_screenshots(*db_.lock().value(), db_.screenshots()); }

  fs::path folder_ = db_.screenshots().folder();
};

TEST_F(SweepTest, RemovesOnlyTheProgramsPicturesThatNothingNames) {
  exec("INSERT INTO recordings (id) VALUES ('r')");
  exec("INSERT INTO steps (id, recording_id, screenshot_path, after_screenshot_path) VALUES ('s', 'r', '" +
       put("click_1000_1.jpg") + "', '" + put("key_after_1000_2.jpg") + "')");
  // An undo entry and a merge snapshot in the forms they are stored in.
  exec("INSERT INTO edit_history (id, recording_id, payload) VALUES ('h', 'r', '{\"steps\":[{\"screenshot_path\":\"" +
       put("key_1000_3.jpg") + "\"}],\"title\":\"\"}')");
  exec("INSERT INTO step_snapshots (id, recording_id, payload) VALUES ('m', 'r', '[[\"x\",\"" + put("drag_1000_4.jpg") +
       "\"]]')");
  put("key_before_1000_5.jpg");                     // a before picture no step used
  put("key_1000_6.jpg", "");                        // reserved for a write that failed
  put("0f8fad5b-d9cb-469f-a165-70867728950e.jpg");  // a copy no step kept
  put("holiday.jpg");                               // not named by the program
  put("click_1000_7.png");
  put("Click_1000_8.jpg");
  std::ofstream(dir_ / "outside.jpg") << "x";
  fs::create_symlink(dir_ / "outside.jpg", folder_ / "key_1000_9.jpg");

  EXPECT_EQ(sweep(), 3u);
  EXPECT_EQ(left(),
            (std::set<std::string>{"click_1000_1.jpg", "key_after_1000_2.jpg", "key_1000_3.jpg", "drag_1000_4.jpg",
                                   "holiday.jpg", "click_1000_7.png", "Click_1000_8.jpg", "key_1000_9.jpg"}));
  EXPECT_TRUE(fs::exists(dir_ / "outside.jpg"));
}

TEST_F(SweepTest, ARecordingsHoldSparesWhatItReservedUntilItEnds) {
  put("key_before_1000_1.jpg");
  std::optional<ScreenshotStore::Hold> hold = db_.screenshots().hold();
  const std::string reserved = db_.screenshots().reserve("key_before").filename().string();
  EXPECT_EQ(sweep(), 1u);  // the old one, from long before the hold
  EXPECT_EQ(left(), std::set<std::string>{reserved});
  hold.reset();
  EXPECT_EQ(sweep(), 1u);
  EXPECT_TRUE(left().empty());
}

TEST_F(SweepTest, RemovesNothingWhenTheNamesCannotAllBeRead) {
  put("key_before_1000_1.jpg");
  exec("DROP TABLE step_snapshots");
  EXPECT_EQ(sweep(), 0u);
  EXPECT_EQ(left(), std::set<std::string>{"key_before_1000_1.jpg"});
}

TEST_F(SweepTest, ADeletedRecordingLeavesNoneOfItsPictures) {
  exec("INSERT INTO recordings (id) VALUES ('gone'), ('kept')");
  exec("INSERT INTO steps (id, recording_id, screenshot_path, before_screenshot_path) VALUES ('g1', 'gone', '" +
       put("click_1000_1.jpg") + "', '" + put("click_before_1000_2.jpg") + "')");
  // Named only by its own undo entry and merge snapshot: a step deleted in
  // the editor, steps a merge replaced.
  exec(
      "INSERT INTO edit_history (id, recording_id, payload) VALUES ('h', 'gone', '{\"steps\":[{\"screenshot_path\":\"" +
      put("key_1000_3.jpg") + "\"}]}')");
  exec("INSERT INTO step_snapshots (id, recording_id, payload) VALUES ('m', 'gone', '[[\"" + put("drag_1000_4.jpg") +
       "\"]]')");
  // Still shown by the other recording, in a step and in its undo entry.
  exec("INSERT INTO steps (id, recording_id, screenshot_path) VALUES ('k1', 'kept', '" + put("shared.jpg") + "')");
  exec("INSERT INTO steps (id, recording_id, annotated_path) VALUES ('g2', 'gone', '" +
       (folder_ / "shared.jpg").string() + "')");
  exec(
      "INSERT INTO edit_history (id, recording_id, payload) VALUES ('h2', 'kept', "
      "'{\"steps\":[{\"screenshot_path\":\"" +
      put("scroll_1000_5.jpg") + "\"}]}')");
  exec("INSERT INTO steps (id, recording_id, after_screenshot_path) VALUES ('g3', 'gone', '" +
       (folder_ / "scroll_1000_5.jpg").string() + "')");

  ASSERT_TRUE(delete_recording(db_, "gone").ok());
  EXPECT_EQ(left(), (std::set<std::string>{"shared.jpg", "scroll_1000_5.jpg"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM edit_history WHERE recording_id = 'gone'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM step_snapshots WHERE recording_id = 'gone'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM edit_history WHERE recording_id = 'kept'"), 1);
}

}  // namespace
}  // namespace sarvik::db
