#include "app/shell/url_scheme.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace sarvik::shell {
namespace {

TEST(UrlScheme, WritesTheDesktopEntryAndMakesItTheDefault) {
  testing::TempDir dir;
  testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  std::vector<std::string> ran;
  auto done = register_url_scheme("/opt/sarvik/bin/sarvik", [&](const std::vector<std::string>& argv) {
    ran = argv;
    return Result<void>();
  });
  ASSERT_TRUE(done) << done.error();
  const std::string entry = testing::read_file(dir.path() / "applications" / kDesktopFileName);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/sarvik;\n"), std::string::npos);
  EXPECT_NE(entry.find("Exec=\"/opt/sarvik/bin/sarvik\" %u\n"), std::string::npos);
  EXPECT_EQ(ran, (std::vector<std::string>{"xdg-mime", "default", kDesktopFileName, "x-scheme-handler/sarvik"}));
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
