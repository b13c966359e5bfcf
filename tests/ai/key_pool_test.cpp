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
  EXPECT_EQ(load_free_channel_keys(log), (std::vector<std::string>{"k1", "k2", "k3"}));
  EXPECT_EQ(log.str(), "");
}

TEST(FreeChannelKeys, TheFileIsReadOnlyWhenPrivate) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  UnsetEnv keys(kFreeChannelKeysEnv);
  const auto file = free_channel_keys_file();
  EXPECT_EQ(file, dir.path() / "com.sarvik.app" / "free-channel-keys");

  std::ostringstream quiet;
  EXPECT_TRUE(load_free_channel_keys(quiet).empty());  // no file: no pool, nothing said
  EXPECT_EQ(quiet.str(), "");

  write_keys(file, "secret-one\r\n\n  secret-two  \n", 0600);
  std::ostringstream log;
  EXPECT_EQ(load_free_channel_keys(log), (std::vector<std::string>{"secret-one", "secret-two"}));
  EXPECT_EQ(log.str(), "");

  ::chmod(file.c_str(), 0644);
  EXPECT_TRUE(load_free_channel_keys(log).empty());
  const std::string said = log.str();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1);
  EXPECT_NE(said.find(file.string()), std::string::npos);
  EXPECT_EQ(said.find("secret"), std::string::npos);

  // A link to a private file is not the file itself.
  std::filesystem::rename(file, dir / "real");
  std::filesystem::create_symlink(dir / "real", file);
  ::chmod((dir / "real").c_str(), 0600);
  std::ostringstream linked;
  EXPECT_TRUE(load_free_channel_keys(linked).empty());
  EXPECT_NE(linked.str(), "");
}

}  // namespace
}  // namespace sarvik::ai
