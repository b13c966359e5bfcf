#include "app/shell/url_scheme.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "app/shell/app_icon.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "x11/xvfb.h"

namespace sarvik::shell {
namespace {

void write_file(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// The width and height a PNG file states in its header.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
  if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

TEST(UrlScheme, InstallsTheLauncherAndIconsOnceAndTakesTheLinks) {
  testing::TempDir dir;
  testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  const auto apps = dir.path() / "applications";
  std::filesystem::create_directories(apps);
  // What an earlier version left: a hidden entry for the links alone.
  write_file(apps / kOldDesktopFileName, "[Desktop Entry]\nNoDisplay=true\n");
  std::vector<std::vector<std::string>> ran;
  const CommandRunner record = [&](const std::vector<std::string>& argv) {
    ran.push_back(argv);
    return Result<void>();
  };
  auto done = register_url_scheme("/opt/sarvik/bin/sarvik", record);
  ASSERT_TRUE(done) << done.error();
  const std::string entry = testing::read_file(apps / kDesktopFileName);
  for (const char* line : {"Name=岚栈 Sarvik\n", "Exec=\"/opt/sarvik/bin/sarvik\" %u\n", "Icon=com.sarvik.app\n",
                           "Categories=Utility;\n", "MimeType=x-scheme-handler/sarvik;\n"})
    EXPECT_NE(entry.find(line), std::string::npos) << line;
  EXPECT_EQ(entry.find("NoDisplay"), std::string::npos) << "the menu lists it";
  EXPECT_FALSE(std::filesystem::exists(apps / kOldDesktopFileName));
  EXPECT_EQ(
      ran,
      (std::vector<std::vector<std::string>>{{"xdg-mime", "default", kDesktopFileName, "x-scheme-handler/sarvik"}}));
  for (std::uint32_t size : kAppIconSizes) {
    const std::string side = std::to_string(size);
    const auto icon = dir.path() / "icons" / "hicolor" / (side + "x" + side) / "apps" / "com.sarvik.app.png";
    EXPECT_EQ(png_size(testing::read_file(icon)), std::make_pair(size, size)) << icon;
  }

  // The next start finds everything in place: nothing is written again and
  // a default the user may have changed since stays theirs.
  const auto stamp = std::filesystem::last_write_time(apps / kDesktopFileName);
  ran.clear();
  ASSERT_TRUE(register_url_scheme("/opt/sarvik/bin/sarvik", record));
  EXPECT_EQ(std::filesystem::last_write_time(apps / kDesktopFileName), stamp);
  EXPECT_TRUE(ran.empty());
  // A program that moved rewrites its entry and claims the links again.
  ASSERT_TRUE(register_url_scheme("/usr/bin/sarvik", record));
  EXPECT_NE(testing::read_file(apps / kDesktopFileName).find("Exec=\"/usr/bin/sarvik\" %u\n"), std::string::npos);
  EXPECT_EQ(ran.size(), 1u);
}

TEST(UrlScheme, TheEntryPassesTheDesktopFileCheck) {
  auto validate = testing::find_program("desktop-file-validate");
  SARVIK_NEEDS("desktop-file-utils");
  ASSERT_TRUE(validate);
  testing::TempDir dir;
  for (const char* path : {"/opt/sarvik/bin/sarvik", "/home/a b/$x/sarvik"}) {
    auto entry = desktop_entry(path);
    ASSERT_TRUE(entry);
    const auto file = dir.path() / kDesktopFileName;
    write_file(file, *entry);
    const std::string command = *validate + " '" + file.string() + "' 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    char buf[512];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && out.empty()) << path << "\n" << out;
  }
}

TEST(UrlScheme, ExecLineQuotesTheProgramPath) {
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/a b/sarvik", R"(Exec="/a b/sarvik" %u)"},
      {"/a$b/100%", R"(Exec="/a\\$b/100%%" %u)"},
      {"/a\"b\\c", R"(Exec="/a\\"b\\\\c" %u)"},
  };
  for (const auto& c : cases) {
    auto entry = desktop_entry(c.path);
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find(c.exec), std::string::npos) << *entry;
  }
  EXPECT_FALSE(desktop_entry("/a\nExec=evil"));
}

}  // namespace
}  // namespace sarvik::shell
