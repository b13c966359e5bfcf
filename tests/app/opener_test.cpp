#include "app/opener.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/raised_limit.h"
#include "support/temp_dir.h"

namespace sarvik::app {
namespace {

namespace fs = std::filesystem;
using sarvik::testing::TempDir;

struct FakeSpawner {
  std::vector<std::vector<std::string>> calls;
  Result<void> answer;
  Spawner spawner() {
    return [this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return answer;
    };
  }
};

TEST(OpenExternalUrl, OpensAllowedTargetsWithXdgOpenAndNoShell) {
  TempDir tmp;
  std::ofstream(tmp / "notes.txt") << "x";
  fs::create_directory(tmp / "folder");
  fs::create_symlink(tmp / "notes.txt", tmp / "link.txt");
  const std::string real = fs::canonical(tmp.path()).string();

  struct Case {
    std::string url;
    std::string opened;
  } cases[] = {
      {"https://example.com/login?redirect=sarvik://auth&x=`id`",
       "https://example.com/login?redirect=sarvik://auth&x=`id`"},
      {"HTTP://example.com", "HTTP://example.com"},
      {"mailto:help@example.com", "mailto:help@example.com"},
      {"tel:+861234", "tel:+861234"},
      {(tmp / "folder").string(), real + "/folder"},
      {(tmp / "notes.txt").string(), real + "/notes.txt"},
      {(tmp / "link.txt").string(), real + "/notes.txt"},
  };
  for (const auto& c : cases) {
    FakeSpawner fake;
    auto opened = open_external_url(c.url, fake.spawner());
    ASSERT_TRUE(opened.ok()) << c.url << ": " << opened.error();
    EXPECT_EQ(fake.calls, (std::vector<std::vector<std::string>>{{"xdg-open", c.opened}})) << c.url;
  }
}

TEST(OpenExternalUrl, RefusesTargetsThatWouldRunSomething) {
  TempDir tmp;
  std::ofstream(tmp / "run.sh") << "#!/bin/sh\n";
  fs::permissions(tmp / "run.sh", fs::perms::owner_all);
  std::ofstream(tmp / "app.Desktop") << "[Desktop Entry]\n";
  std::ofstream(tmp / "innocent.txt") << "x";
  fs::remove(tmp / "innocent.txt");
  fs::create_symlink(tmp / "app.Desktop", tmp / "innocent.txt");
  const std::string real = fs::canonical(tmp.path()).string();

  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"file:///etc/passwd", "打开链接失败: 不支持的链接类型: file"},
      {"javascript:alert(1)", "打开链接失败: 不支持的链接类型: javascript"},
      {"--help", "打开链接失败: 链接不能以 \"-\" 开头"},
      {(tmp / "run.sh").string(), "打开链接失败: 不能打开可执行文件: " + real + "/run.sh"},
      {(tmp / "app.Desktop").string(), "打开链接失败: 不能打开启动器文件: " + real + "/app.Desktop"},
      {(tmp / "innocent.txt").string(), "打开链接失败: 不能打开启动器文件: " + real + "/app.Desktop"},
      {(tmp / "missing.txt").string(), "打开链接失败: No such file or directory"},
      {"/dev/null", "打开链接失败: 不是普通文件或文件夹: /dev/null"},
      {"", "打开链接失败: No such file or directory"},
  };
  for (const auto& c : cases) {
    FakeSpawner fake;
    EXPECT_EQ(open_external_url(c.url, fake.spawner()).error(), c.error) << c.url;
    EXPECT_TRUE(fake.calls.empty()) << c.url;
  }
}

TEST(OpenExternalUrl, ReportsASpawnFailure) {
  FakeSpawner fake;
  fake.answer = error("No such file or directory");
  EXPECT_EQ(open_external_url("https://example.com", fake.spawner()).error(),
            "打开链接失败: No such file or directory");
  EXPECT_EQ(spawn_detached({"sarvik-no-such-program-xyz"}).error(), "No such file or directory");
  EXPECT_TRUE(spawn_detached({"true"}).ok());
}

// The opener, and the browser it may start, get the standard descriptors
// alone and the descriptor limit of the session, not the one the program
// raised for itself.
TEST(OpenExternalUrl, TheOpenerGetsTheStandardDescriptorsAndTheSessionsLimit) {
  sarvik::testing::TempDir dir;
  const sarvik::testing::RaisedDescriptorLimit limit;
  // A descriptor of this process that is not close-on-exec, as the bridge's
  // accepted sockets are in the library that accepts them.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int leaky = ::fcntl(ends[0], F_DUPFD, 100);
  ASSERT_GE(leaky, 100);
  const auto said = dir / "said";
  const std::string probe = "{ if [ -e /proc/$$/fd/" + std::to_string(leaky) +
                            " ]; then echo inherited; else echo clean; fi; ulimit -Sn; } > " + said.string() +
                            ".part && mv " + said.string() + ".part " + said.string();
  ASSERT_TRUE(spawn_detached({"/bin/sh", "-c", probe}).ok());
  std::string got;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       got.empty() && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    got = sarvik::testing::read_file(said);
  const auto line_end = got.find('\n') + 1;
  EXPECT_EQ(got.substr(0, line_end), "clean\n");
  if (limit.raised()) {
    EXPECT_EQ(got.substr(line_end), std::to_string(limit.kUsual) + "\n");
  }
  for (int fd : {ends[0], ends[1], leaky}) ::close(fd);
}

}  // namespace
}  // namespace sarvik::app
