// Output files appear whole or not at all.

#include "export/pending_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace sarvik::exporting {
namespace {

namespace fs = std::filesystem;

std::size_t entries(const fs::path& dir) {
  return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(PendingFile, TheTargetChangesOnlyOnCommit) {
  sarvik::testing::TempDir dir;
  const fs::path target = dir / "guide.md";
  std::ofstream(target) << "earlier, longer content";
  {
    // Left before its commit, as a failing writer leaves it.
    PendingFile file;
    ASSERT_TRUE(file.open(target).ok());
    std::fputs("half", file.get());
  }
  EXPECT_EQ(sarvik::testing::read_file(target), "earlier, longer content");
  EXPECT_EQ(entries(dir.path()), 1u);

  ASSERT_TRUE(replace_output_file(target, "new").ok());
  EXPECT_EQ(sarvik::testing::read_file(target), "new");
  EXPECT_EQ(entries(dir.path()), 1u);

  EXPECT_EQ(replace_output_file(dir / "missing" / "x.md", "x").error(), "No such file or directory");
}

}  // namespace
}  // namespace sarvik::exporting
