#include "app/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace sarvik::app {
namespace {

namespace fs = std::filesystem;
using sarvik::testing::ScopedEnv;
using sarvik::testing::TempDir;

void touch(const fs::path& p) { std::ofstream(p) << "x"; }

void set_mtime(const fs::path& p, time_t seconds, long nanos) {
  timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

TEST(ListDirectory, HidesDotAndDollarNamesAndSortsFoldersFirstIgnoringCase) {
  TempDir tmp;
  for (const char* dir : {"b", "A", "a", ".git", "$Recycle.Bin", "System Volume Information", "Ärger"})
    fs::create_directory(tmp / dir);
  for (const char* file : {"B.txt", ".hidden", "system volume information2", "ärmel.txt"}) touch(tmp / file);

  auto listed = list_directory(tmp.path().string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  const auto got = names(*listed);
  // A and a have the same key, so the listing's order between them stays.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_TRUE((got[0] == "A" && got[1] == "a") || (got[0] == "a" && got[1] == "A"));
  EXPECT_EQ(std::vector<std::string>(got.begin() + 2, got.end()),
            (std::vector<std::string>{"b", "Ärger", "B.txt", "system volume information2", "ärmel.txt"}));
  for (const auto& e : *listed) {
    EXPECT_EQ(e.path, (tmp.path() / e.name).string());
    EXPECT_EQ(e.is_dir, e.name == "A" || e.name == "a" || e.name == "b" || e.name == "Ärger") << e.name;
  }
}

// A link to a folder is a folder to the user (/bin, a linked project); a link
// to a file, or one whose target is gone, is a file.
TEST(ListDirectory, LinksAreWhatTheyPointAt) {
  TempDir tmp;
  fs::create_directory(tmp / "target");
  touch(tmp / "target" / "inside.txt");
  touch(tmp / "plain.txt");
  fs::create_directory_symlink(tmp / "target", tmp / "dir-link");
  fs::create_symlink(tmp / "plain.txt", tmp / "file-link");
  fs::create_symlink(tmp / "nowhere", tmp / "dangling");

  auto listed = list_directory(tmp.path().string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"dir-link", "target", "dangling", "file-link", "plain.txt"}));
  for (const auto& e : *listed) EXPECT_EQ(e.is_dir, e.name == "dir-link" || e.name == "target") << e.name;

  auto inside = list_directory((tmp / "dir-link").string() + "/");
  ASSERT_TRUE(inside.ok()) << inside.error();
  EXPECT_EQ(names(*inside), (std::vector<std::string>{"inside.txt"}));
  EXPECT_EQ((*inside)[0].path, (tmp / "dir-link" / "inside.txt").string());
}

TEST(ListDirectory, StableSortKeepsTheListingOrderForEqualKeys) {
  std::vector<DirEntry> entries = {
      {"B.txt", "", false, 0}, {"b", "", true, 0}, {"A", "", true, 0}, {"a", "", true, 0}, {"ab", "", true, 0},
  };
  sort_dir_entries(entries);
  EXPECT_EQ(names(entries), (std::vector<std::string>{"A", "a", "ab", "b", "B.txt"}));
}

TEST(ListDirectory, TrailingSlashIsNotDoubledAndTimesAreWholeSecondsSince1970) {
  TempDir tmp;
  touch(tmp / "early");
  touch(tmp / "old");
  set_mtime(tmp / "early", 1, 900'000'000);
  set_mtime(tmp / "old", -86400, 500'000'000);

  auto listed = list_directory(tmp.path().string() + "/");
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].path, (tmp.path() / "early").string());
  EXPECT_EQ((*listed)[0].modified, 1u);
  EXPECT_EQ((*listed)[1].modified, 0u);
  json::OrderedValue written = (*listed)[0];
  EXPECT_EQ(json::write(written),
            R"({"name":"early","path":")" + (tmp.path() / "early").string() + R"(","is_dir":false,"modified":1})");
}

TEST(ListDirectory, InvalidUtf8NamesAreRepaired) {
  TempDir tmp;
  touch(tmp / "bad\xff.txt");
  auto listed = list_directory(tmp.path().string());
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "bad\xEF\xBF\xBD.txt");
  EXPECT_EQ((*listed)[0].path, (tmp.path() / "bad\xEF\xBF\xBD.txt").string());
}

TEST(ListDirectory, FailuresNameThePathAsGiven) {
  TempDir tmp;
  touch(tmp / "file");
  EXPECT_EQ(list_directory("").error(), "Path does not exist: ");
  EXPECT_EQ(list_directory((tmp / "missing").string()).error(), "Path does not exist: " + (tmp / "missing").string());
  EXPECT_EQ(list_directory((tmp / "file").string()).error(), "Not a directory: " + (tmp / "file").string());
  if (::geteuid() != 0) {
    fs::create_directory(tmp / "closed");
    fs::permissions(tmp / "closed", fs::perms::none);
    EXPECT_EQ(list_directory((tmp / "closed").string()).error(),
              "Failed to read directory '" + (tmp / "closed").string() + "': Permission denied");
    fs::permissions(tmp / "closed", fs::perms::owner_all);
  }
}

TEST(KnownFolders, ListsExistingXdgFoldersThenHome) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Desktop");
  fs::create_directories(home / "Downloads");
  fs::create_directories(home / "Bilder");
  fs::create_directories(home / "Documents");  // not used: documents are switched off below
  std::ofstream(home / ".config/user-dirs.dirs") << "# comment\n"
                                                    "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
                                                    "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";
  ScopedEnv home_env("HOME", home.string());
  ScopedEnv config_env("XDG_CONFIG_HOME", "");

  auto known = get_known_folders();
  ASSERT_TRUE(known.ok()) << known.error();
  EXPECT_EQ(*known, (std::vector<FolderEntry>{{"桌面", (home / "Desktop").string()},
                                              {"下载", (home / "Downloads").string()},
                                              {"图片", (home / "Bilder").string()},
                                              {"用户目录", home.string()}}));
}

TEST(KnownFolders, NeedsHome) {
  ScopedEnv home_env("HOME", "");
  EXPECT_EQ(get_known_folders().error(), "HOME environment variable not set");
}

TEST(Drives, RootFirstThenRealFileSystemsUnderMediaAndMnt) {
  const char* mounts =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /media/ram tmpfs rw 0 0\n"
      "/dev/sdb1 /media/alice/USB\\040Stick vfat rw 0 0\n"
      "/dev/sdc1 /run/media/alice/Backup ext4 rw 0 0\n"
      "/dev/sdd1 /run/media/bob/Other ext4 rw 0 0\n"
      "server:/share /mnt/nas nfs4 rw 0 0\n"
      "/dev/sde1 /srv/data ext4 rw 0 0\n"
      "/dev/sdb1 /media/alice/USB\\040Stick vfat rw 0 0\n";
  EXPECT_EQ(drive_mount_points(mounts, "alice"),
            (std::vector<std::string>{"/", "/media/alice/USB Stick", "/mnt/nas", "/run/media/alice/Backup"}));
  const auto drives = get_drives();
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives[0], (FolderEntry{"本地磁盘 (/)", "/"}));
}

}  // namespace
}  // namespace sarvik::app
