#include "core/cores.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "support/affinity.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;

TEST(Cores, CpuMaxGivesTheQuotaRoundedUp) {
  struct Case {
    const char* text;
    std::optional<unsigned> cores;
  };
  const Case cases[] = {
      {"max 100000\n", std::nullopt},
      {"max", std::nullopt},
      {"150000 100000\n", 2},
      {"50000 100000", 1},
      {"100000 100000", 1},
      {"400000 100000\n", 4},
      {"1 100000", 1},
      {"18446744073709551615 1", UINT_MAX},
      // Not a quota: no limit can be read from it.
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"150000", std::nullopt},
      {"abc 100000", std::nullopt},
      {"150000 abc", std::nullopt},
      {"-50000 100000", std::nullopt},
      {"0 100000", std::nullopt},
      {"150000 0", std::nullopt},
      {"150000 100000 3", std::nullopt},
      {"1.5 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cpu_max(c.text), c.cores) << '"' << c.text << '"';
}

TEST(Cores, TheCgroupV2LineNamesTheGroup) {
  struct Case {
    const char* text;
    std::optional<fs::path> group;
  };
  const Case cases[] = {
      {"0::/user.slice/user-1000.slice/app.scope\n", fs::path("/user.slice/user-1000.slice/app.scope")},
      {"12:cpu,cpuacct:/a\n1:name=systemd:/b\n0::/\n", fs::path("/")},
      // cgroup v1 alone has no cpu.max to read.
      {"12:cpu,cpuacct:/a\n", std::nullopt},
      {"", std::nullopt},
      // A group outside the namespace's view.
      {"0::/../../other.scope\n", std::nullopt},
      {"0::relative\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_cgroup_v2_path(c.text), c.group) << c.text;
}

// The group's own quota and those above it all hold it: the tightest wins.
TEST(Cores, TheTightestQuotaOnTheWayToTheGroupCounts) {
  testing::TempDir dir;
  const fs::path proc = dir / "cgroup";
  const fs::path root = dir / "fs";
  const fs::path group = root / "user.slice" / "app.scope";
  fs::create_directories(group);
  const auto write = [](const fs::path& path, const char* text) { std::ofstream(path) << text; };
  write(proc, "0::/user.slice/app.scope\n");

  EXPECT_EQ(cgroup_quota_cores(dir / "missing", root), std::nullopt);
  EXPECT_EQ(cgroup_quota_cores(proc, root), std::nullopt);
  write(group / "cpu.max", "max 100000\n");
  EXPECT_EQ(cgroup_quota_cores(proc, root), std::nullopt);
  write(root / "user.slice" / "cpu.max", "250000 100000\n");
  EXPECT_EQ(cgroup_quota_cores(proc, root), 3u);
  write(group / "cpu.max", "150000 100000\n");
  EXPECT_EQ(cgroup_quota_cores(proc, root), 2u);
  write(root / "cpu.max", "50000 100000\n");
  EXPECT_EQ(cgroup_quota_cores(proc, root), 1u);
}

TEST(Cores, TheUsableCoresFollowAnAffinityMaskOfTwoCores) {
  if (usable_cores() < 3) GTEST_SKIP() << "fewer than 3 cores allowed";
  {
    testing::TwoCorePin pin;
    ASSERT_TRUE(pin.pinned());
    EXPECT_EQ(affinity_cores(), 2u);
    EXPECT_EQ(usable_cores(), 2u);
  }
  EXPECT_GE(usable_cores(), 3u);
}

}  // namespace
}  // namespace sarvik
