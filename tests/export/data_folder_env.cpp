// The writers read only pictures inside the program's data folder, where the
// program keeps its screenshots; each test process of this suite gets a data
// folder of its own and makes its temporary folders inside it, so the
// pictures a test writes are where the program's would be. A fixture that
// sets a data folder of its own finds its temporary folders outside that one.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

class DataFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    keep("XDG_DATA_HOME", old_data_);
    keep("TMPDIR", old_tmp_);
    // Short names: Chromium keeps a socket under the temporary folder, and
    // a socket's path has at most 107 bytes.
    std::string pattern = (std::filesystem::temp_directory_path() / "sx-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    const std::filesystem::path temp = root_ / "com.sarvik.app" / "t";
    std::error_code ec;
    std::filesystem::create_directories(temp, ec);
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    ::setenv("TMPDIR", temp.c_str(), 1);
  }
  void TearDown() override {
    restore("XDG_DATA_HOME", old_data_);
    restore("TMPDIR", old_tmp_);
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

 private:
  static void keep(const char* name, std::optional<std::string>& old) {
    if (const char* value = std::getenv(name)) old = value;
  }
  static void restore(const char* name, const std::optional<std::string>& old) {
    if (old)
      ::setenv(name, old->c_str(), 1);
    else
      ::unsetenv(name);
  }

  std::filesystem::path root_;
  std::optional<std::string> old_data_, old_tmp_;
};

[[maybe_unused]] ::testing::Environment* const kDataFolder =
    ::testing::AddGlobalTestEnvironment(new DataFolderEnvironment);

}  // namespace
