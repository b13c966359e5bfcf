#include "core/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace sarvik::paths {
namespace {

namespace fs = std::filesystem;

TEST(Paths, RegularFileInsideFolderOnly) {
  testing::TempDir tmp;
  fs::create_directories(tmp / "box/sub");
  std::ofstream(tmp / "box/sub/a.jpg") << "x";
  std::ofstream(tmp / "outside.jpg") << "x";
  fs::create_symlink(tmp / "outside.jpg", tmp / "box/link.jpg");
  fs::create_directory_symlink(tmp.path(), tmp / "box/up");
  const fs::path box = tmp / "box";
  struct Case {
    fs::path file;
    bool inside;
  } cases[] = {
      {box / "sub/a.jpg", true},
      {box / "sub/../sub/a.jpg", true},
      {tmp / "outside.jpg", false},
      {box / "../outside.jpg", false},
      {box / "link.jpg", false},
      {box / "up/outside.jpg", false},
      {box / "sub", false},
      {box / "missing.jpg", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_regular_file_inside(c.file, box), c.inside) << c.file;
  EXPECT_FALSE(is_regular_file_inside(box / "sub/a.jpg", tmp / "no-such-folder"));
}

}  // namespace
}  // namespace sarvik::paths
