#include "db/screenshot_store.h"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "support/derived_files.h"
#include "support/temp_dir.h"

namespace sarvik::db {
namespace {

namespace fs = std::filesystem;

class ScreenshotStoreTest : public ::testing::Test {
 protected:
  std::string file(const fs::path& path, const std::string& bytes = "\xFF\xD8\xFF") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

  sarvik::testing::TempDir dir_;
  ScreenshotStore store_{dir_ / "tmp"};
};

TEST_F(ScreenshotStoreTest, ReservedNamesAreFreshFilesOfTheFolder) {
  const fs::path first = store_.reserve("click");
  const fs::path second = store_.reserve("click");
  EXPECT_EQ(first.parent_path(), dir_ / "tmp" / "sarvik_screenshots");
  EXPECT_TRUE(std::regex_match(first.filename().string(), std::regex(R"(click_\d+_\d+\.jpg)"))) << first;
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_regular_file(first));
  EXPECT_EQ(fs::status(store_.folder()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(ScreenshotStoreTest, CopiesOnlyFromTheTemporaryFolderAndHoldsOnlyItsOwnFiles) {
  const std::string inside = file(dir_ / "tmp" / "other" / "a.jpg");
  const std::string outside = file(dir_ / "outside.jpg");
  const std::string copied = store_.copy(inside);
  ASSERT_FALSE(copied.empty());
  EXPECT_TRUE(std::regex_match(fs::path(copied).filename().string(), std::regex(R"([0-9a-f-]{36}\.jpg)")));
  EXPECT_TRUE(store_.holds(copied));

  EXPECT_EQ(store_.copy(outside), "");
  EXPECT_EQ(store_.copy(""), "");
  EXPECT_FALSE(store_.holds(inside));  // in the temporary folder, not the store's
  EXPECT_FALSE(store_.holds(""));
  const fs::path link = store_.folder() / "link.jpg";
  fs::create_symlink(outside, link);
  EXPECT_FALSE(store_.holds(link));
  EXPECT_FALSE(store_.holds(store_.folder() / ".." / ".." / "outside.jpg"));
}

// What the program keeps of a picture, or makes from it, is no picture: it
// is neither held (shown, exported, removed, written over) nor copied for a
// duplicate, while the picture itself is.
TEST_F(ScreenshotStoreTest, FilesKeptOfAPictureAreNeitherHeldNorCopied) {
  const std::string picture = file(store_.folder() / "click_1000_1.jpg");
  for (const auto& f : sarvik::testing::write_derived_files(store_, "click_1000_1.jpg", "\xFF\xD8\xFF")) {
    EXPECT_FALSE(store_.holds(f.path)) << f.what;
    EXPECT_EQ(store_.copy(f.path.string()), "") << f.what;
  }
  EXPECT_TRUE(store_.holds(picture));
  EXPECT_NE(store_.copy(picture), "");
}

}  // namespace
}  // namespace sarvik::db
