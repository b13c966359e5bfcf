// Starts of the real program that cannot go as usual: a data folder it may
// not write, a damaged database, a full disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "app/shell/program.h"
#include "db/database.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sarvik::testing::Program;
using sarvik::testing::SmallDisk;
using sarvik::testing::TempDir;

struct Ended {
  bool exited = false;
  int code = -1;
  std::string err;
};

// One headless start in `home`, waited for up to a generous deadline: its
// exit code and what it wrote to stderr.
Ended start_and_wait(const TempDir& home) {
  std::vector<std::string> env = home_env(home);
  std::vector<std::string> argv = {SARVIK_BIN, "--headless", "--port", "0"};
  auto pointers = [](std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto envp = pointers(env);
  auto argp = pointers(argv);
  Ended ended;
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return ended;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const bool spawned = posix_spawn(&pid, SARVIK_BIN, &actions, nullptr, argp.data(), envp.data()) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(err[1]);
  if (!spawned) {
    ::close(err[0]);
    return ended;
  }
  // The stream ends when the process does; a start that runs on is stopped
  // at the deadline and fails the test through its exit status.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  char buf[4096];
  for (;;) {
    pollfd p{err[0], POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(err[0], buf, sizeof buf);
    if (n <= 0) break;
    ended.err.append(buf, std::size_t(n));
  }
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ended.exited = WIFEXITED(status);
  ended.code = ended.exited ? WEXITSTATUS(status) : -1;
  return ended;
}

TEST(FailedStart, SaysWhyAndEndsWithoutACrash) {
  struct Case {
    const char* name;
    // Prepares the data folder; false when this machine cannot make the case.
    std::function<bool(const fs::path& data, std::optional<SmallDisk>& disk)> setup;
    std::string says;
  };
  const Case cases[] = {
      {"read-only folder",
       [](const fs::path& data, std::optional<SmallDisk>& disk) {
         // Root writes anywhere a mode allows nothing, so a read-only mount
         // stands for the folder; another user gets one by its mode.
         disk.emplace(1 << 20, data);
         if (disk->mounted()) return disk->set_read_only(true);
         disk.reset();
         return ::geteuid() != 0 && ::chmod(data.c_str(), 0500) == 0;
       },
       "Make it writable and start Sarvik again."},
      {"damaged database",
       [](const fs::path& data, std::optional<SmallDisk>&) {
         std::ofstream(data / "sarvik.db", std::ios::binary) << std::string(8192, 'x');
         return true;
       },
       "sarvik.db is damaged"},
      // Too small for the schema of a first start: nothing half made to
      // start on.
      {"first start on a tiny disk",
       [](const fs::path& data, std::optional<SmallDisk>& disk) {
         disk.emplace(64 << 10, data);
         return disk->mounted();
       },
       "is full"},
  };
  for (const auto& c : cases) {
    TempDir home;
    const fs::path data = home / "data" / "com.sarvik.app";
    fs::create_directories(data);
    std::optional<SmallDisk> disk;
    if (!c.setup(data, disk)) {
      std::cout << "skipped on this machine: " << c.name << "\n";
      continue;
    }
    const Ended ended = start_and_wait(home);
    EXPECT_TRUE(ended.exited) << c.name;
    EXPECT_EQ(ended.code, 1) << c.name << ": " << ended.err;
    EXPECT_NE(ended.err.find("sarvik: cannot start: "), std::string::npos) << c.name << ": " << ended.err;
    EXPECT_NE(ended.err.find(c.says), std::string::npos) << c.name << ": " << ended.err;
    EXPECT_EQ(ended.err.find("panicked"), std::string::npos) << c.name << ": " << ended.err;
    if (!disk) ::chmod(data.c_str(), 0700);
  }
}

// A disk filled after an earlier start: every recording can still be
// deleted, with pictures or without, and the start says once that it took
// no backup.
TEST(FullDiskStart, ListsAndDeletesToFreeSpace) {
  TempDir home;
  const fs::path data = home / "data" / "com.sarvik.app";
  SmallDisk disk(6 << 20, data);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  // A database from earlier starts: one recording with a picture, two of
  // text alone.
  const fs::path shots = data / "tmp" / "sarvik_screenshots";
  fs::create_directories(shots);
  const fs::path picture = shots / "shot.jpg";
  std::ofstream(picture, std::ios::binary) << std::string(512 << 10, 'j');
  {
    auto conn = sarvik::db::open_shared_connection(data / "sarvik.db");
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(conn->execute_batch("INSERT INTO recordings (id, title) VALUES ('r1', 'Big'), ('r2', 'Text'), "
                                    "('r3', 'More text');"
                                    "INSERT INTO steps (id, recording_id, screenshot_path) VALUES ('s1', 'r1', '" +
                                    picture.string() + "'), ('s2', 'r2', ''), ('s3', 'r3', '');")
                    .ok());
  }
  {
    Program earlier(home, {"--headless", "--port", "0", "--test-mode"}, {});
    ASSERT_TRUE(earlier.wait_for_bridge());
  }
  disk.fill();

  Program program(home, {"--headless", "--port", "0", "--test-mode"}, {});
  ASSERT_TRUE(program.wait_for_bridge());
  EXPECT_NE(program.invoke(R"({"cmd":"list_recordings","args":{}})").find(R"("id":"r1","title":"Big")"),
            std::string::npos);
  httplib::Client client("127.0.0.1", program.port());
  client.set_read_timeout(30, 0);
  auto notices = client.Get("/__test/notifications", {{"X-Sarvik-Token", program.token()}});
  ASSERT_TRUE(notices);
  // One notice, which says so.
  EXPECT_EQ(notices->body.rfind(R"([{"title":"Sarvik","body":")", 0), 0u) << notices->body;
  EXPECT_EQ(notices->body.find(R"("title")", 1), notices->body.rfind(R"("title")")) << notices->body;
  EXPECT_NE(notices->body.find("is full. Sarvik started so that recordings can be listed and deleted"),
            std::string::npos)
      << notices->body;
  EXPECT_NE(notices->body.find("no backup of the database was taken"), std::string::npos) << notices->body;
  for (const char* id : {"r2", "r1", "r3"})
    EXPECT_EQ(program.invoke(std::string(R"({"cmd":"delete_recording","args":{"id":")") + id + R"("}})"),
              R"({"ok":true,"value":null})")
        << id;
  EXPECT_FALSE(fs::exists(picture));
  EXPECT_EQ(program.invoke(R"({"cmd":"list_recordings","args":{}})"), R"({"ok":true,"value":[]})");
}

}  // namespace
