#include "core/logs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "core/paths.h"
#include "support/temp_dir.h"

namespace sarvik {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(DebugLog, AppendsUnchangedLinesToAPrivateFile) {
  TempDir dir;
  ScopedEnv state("XDG_STATE_HOME", dir.path().string());
  std::filesystem::create_directory(paths::log_dir());
  debug_log("[VOICE] one");
  debug_log("two\n");
  const auto file = paths::log_dir() / "sarvik_debug.log";
  EXPECT_EQ(testing::read_file(file), "[VOICE] one\ntwo\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DebugLog, MissingFolderCreatesNothing) {
  TempDir dir;
  ScopedEnv state("XDG_STATE_HOME", dir.path().string());
  debug_log("lost");
  write_panic_log({"boom", "a.cpp", 1, 2, "  0: frame\n", "t"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DebugLog, OneLineStripsLineBreaksAndEscapesControls) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\r\nb\nc", "a  b c"},
      {"\x1b]0;owned\x07title\x1b[2J", "\\x1b]0;owned\\x07title\\x1b[2J"},
      {"del\x7f nul" + std::string(1, '\0'), "del\\x7f nul\\x00"},
      {"csi \xc2\x9b"
       "31m",
       "csi \\u009b31m"},
      {"tab\tand 中文 é", "tab\tand 中文 é"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line(c.in), c.out) << c.in;
}

// Threads log side by side, and lines carry texts from outside: each line
// goes out whole, tagged, and a line break inside cannot start a forged line.
TEST(Log, WritesOneTaggedLineWithOutsideLineBreaksBlanked) {
  ::testing::internal::CaptureStderr();
  log("BG", "window \"a\r\n[HOOK] forged\"");
  log("finish", "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[BG] window \"a  [HOOK] forged\"\n[finish] \n");
}

TEST(PanicLog, RecordFormat) {
  const std::string record = format_panic_record({"bad thing", "src/x.cpp", 12, 5, "  0: frame\n", "t"});
  EXPECT_TRUE(std::regex_match(
      record, std::regex(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] PANIC at src/x\.cpp:12:5: bad thing\n  0: frame\n\n)")))
      << record;
  const std::string empty_message = format_panic_record({"", "f.cpp", 1, 1, "s\n", ""});
  EXPECT_NE(empty_message.find("] PANIC at f.cpp:1:1: \ns\n\n"), std::string::npos);
}

TEST(PanicLog, RecordIsWrittenBeforeTheReportOnStandardError) {
  TempDir dir;
  ScopedEnv state("XDG_STATE_HOME", dir.path().string());
  std::filesystem::create_directory(paths::log_dir());
  const auto file = paths::log_dir() / "sarvik_panic.log";
  // Redirect stderr into the same file: the record must come first.
  ::testing::internal::CaptureStderr();
  write_panic_log({"first", "f.cpp", 3, 4, "  0: frame\n", "worker"});
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report, "thread 'worker' panicked at f.cpp:3:4:\nfirst\n");
  const std::string log = testing::read_file(file);
  EXPECT_NE(log.find("PANIC at f.cpp:3:4: first\n"), std::string::npos);

  const int saved = ::dup(2);
  const int into_log = ::open(file.c_str(), O_WRONLY | O_APPEND);
  ::dup2(into_log, 2);
  write_panic_log({"second", "g.cpp", 1, 1, "  0: frame\n", "worker"});
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(into_log);
  ::close(saved);
  const std::string both = testing::read_file(file);
  const auto record_at = both.find("PANIC at g.cpp:1:1: second");
  const auto report_at = both.find("thread 'worker' panicked at g.cpp:1:1:");
  ASSERT_NE(record_at, std::string::npos);
  ASSERT_NE(report_at, std::string::npos);
  EXPECT_LT(record_at, report_at);
}

}  // namespace
}  // namespace sarvik
