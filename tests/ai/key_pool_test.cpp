#include "ai/key_pool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace sarvik::ai {
namespace {

// Removes a variable for one test and puts it back afterwards.
class UnsetEnv {
 public:
  explicit UnsetEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    ::unsetenv(name);
  }
  ~UnsetEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Keeps the machine's own system file out of the tests.
const std::filesystem::path kNoSystemFile = "/nonexistent/free-channel-keys";

void write_keys(const std::filesystem::path& file, const std::string& text, mode_t mode) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
  ::chmod(file.c_str(), mode);
}

TEST(FreeChannelKeys, TheVariableWinsOverTheFile) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  write_keys(free_channel_keys_file(), "from-file\n", 0600);
  testing::ScopedEnv keys(kFreeChannelKeysEnv, " k1 ,k2,, k3 ");
  std::ostringstream log;
  EXPECT_EQ(load_free_channel_keys(log, kNoSystemFile), (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_EQ(log.str(), "");
}

TEST(FreeChannelKeys, TheFileIsReadOnlyWhenPrivate) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  UnsetEnv keys(kFreeChannelKeysEnv);
  const auto file = free_channel_keys_file();
  EXPECT_EQ(file, dir.path() / "com.sarvik.app" / "free-channel-keys");

  std::ostringstream quiet;
  EXPECT_TRUE(load_free_channel_keys(quiet, kNoSystemFile).empty());  // no file: no pool, nothing said
  EXPECT_EQ(quiet.str(), "");

  write_keys(file, "secret-one\r\n\n  secret-two  \n", 0600);
  std::ostringstream log;
  EXPECT_EQ(load_free_channel_keys(log, kNoSystemFile), (std::vector<std::string>{"secret-one", "secret-two"}));
  EXPECT_EQ(log.str(), "");

  ::chmod(file.c_str(), 0644);
  EXPECT_TRUE(load_free_channel_keys(log, kNoSystemFile).empty());
  const std::string said = log.str();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  EXPECT_NE(said.find(file.string()), std::string::npos);
  EXPECT_EQ(said.find("secret"), std::string::npos);

  // A link to a private file is not the file itself.
  std::filesystem::rename(file, dir / "real");
  std::filesystem::create_symlink(dir / "real", file);
  ::chmod((dir / "real").c_str(), 0600);
  std::ostringstream linked;
  EXPECT_TRUE(load_free_channel_keys(linked, kNoSystemFile).empty());
  EXPECT_NE(linked.str(), "");
}

TEST(FreeChannelKeys, ThePackagersFileServesWhenTheUserHasNone) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "home").string());
  UnsetEnv keys(kFreeChannelKeysEnv);
  const auto system = dir / "etc" / "free-channel-keys";
  write_keys(system, "packaged-one\npackaged-two\n", 0644);
  if (::getuid() != 0) {
    // Only root can make the file the loader trusts; a user's own is refused.
    std::ostringstream log;
    EXPECT_TRUE(load_free_channel_keys(log, system).empty());
    EXPECT_NE(log.str().find(system.string()), std::string::npos);
    GTEST_SKIP() << "a file of root's needs root";
  }

  std::ostringstream log;
  EXPECT_EQ(load_free_channel_keys(log, system), (std::vector<std::string>{"packaged-one", "packaged-two"}));
  EXPECT_EQ(log.str(), "");

  // The user's own file wins.
  write_keys(free_channel_keys_file(), "mine\n", 0600);
  EXPECT_EQ(load_free_channel_keys(log, system), (std::vector<std::string>{"mine"}));
  std::filesystem::remove(free_channel_keys_file());

  const struct {
    const char* name;
    mode_t mode;
    uid_t owner;
  } refused[] = {{"writable by others", 0646, 0}, {"writable by its group", 0664, 0}, {"another owner", 0644, 65534}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chmod(system.c_str(), c.mode), 0);
    ASSERT_EQ(::chown(system.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    std::ostringstream said;
    EXPECT_TRUE(load_free_channel_keys(said, system).empty());
    EXPECT_NE(said.str().find(system.string()), std::string::npos);
    EXPECT_EQ(said.str().find("packaged"), std::string::npos);
    ASSERT_EQ(::chown(system.c_str(), 0, static_cast<gid_t>(-1)), 0);
  }
}

}  // namespace
}  // namespace sarvik::ai
