#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/deep_link/auth.h"
#include "app/shell/application.h"
#include "db/backup_check.h"
#include "db/database.h"
#include "export/pending_file.h"
#include "recorder/recordings.h"
#include "support/hidden_damage.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"
#include "voice/voice_buffers.h"

namespace sarvik::shell {
namespace {

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(Setup, FirstStartCreatesTheDatabaseSecondStartBacksItUp) {
  testing::TempDir home;
  const auto data = home.path() / "share" / "com.sarvik.app";
  {
    app::StateRegistry states;
    std::ostringstream out;
    ASSERT_TRUE(setup_application({data}, states, out));
    EXPECT_EQ(out.str(), "");
    EXPECT_TRUE(std::filesystem::exists(data / "sarvik.db"));
    auto* db = states.find<db::DbState>();
    ASSERT_NE(db, nullptr);
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    auto stmt = (*conn)->prepare("SELECT count(*) FROM sqlite_master WHERE name IN ('recordings','steps','settings')");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step());
    EXPECT_EQ(*stmt->i64(0), 3);
    EXPECT_NE(states.find<recorder::RecordingManager>(), nullptr);
    auto* pending = states.find<app::PendingDeepLink>();
    ASSERT_NE(pending, nullptr);
    EXPECT_FALSE(pending->take()->has_value());
    auto* voice_buffers = states.find<voice::VoiceBuffers>();
    ASSERT_NE(voice_buffers, nullptr);
    EXPECT_TRUE((*voice_buffers->lock())->empty());
    // Listening or not, depending on which of its ports are free here.
    EXPECT_NE(states.find<recorder::SelectionBridge>(), nullptr);
  }
  std::ostringstream out;
  app::StateRegistry states;
  ASSERT_TRUE(setup_application({data}, states, out));
  // Written once the copy has passed its full check.
  ASSERT_NE(states.find<db::BackupCheck>(), nullptr);
  states.find<db::BackupCheck>()->wait();
  EXPECT_EQ(count_of(out.str(), "[startup] db auto-backup -> "), 1) << out.str();
  EXPECT_EQ(out.str().rfind("[startup] db auto-backup -> " + (data / "backups").string(), 0), 0u) << out.str();
}

// Damage the quick check passes (an index naming four deleted steps): every
// start still comes up, says once what the full check of its copy found and
// where the good copy is, and keeps none of those copies.
TEST(Setup, StartsOnHiddenDamageTellTheUserAndKeepTheGoodBackups) {
  namespace fs = std::filesystem;
  testing::TempDir home;
  const auto data = home.path() / "share" / "com.sarvik.app";
  const auto db_file = data / "sarvik.db";
  {
    app::StateRegistry states;
    std::ostringstream out;
    ASSERT_TRUE(setup_application({data}, states, out));
    auto conn = states.find<db::DbState>()->lock().value();
    ASSERT_TRUE(
        conn->execute_batch("INSERT INTO recordings (id) VALUES ('r');"
                            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9) "
                            "INSERT INTO steps (id, recording_id, order_index) SELECT 's' || i, 'r', i FROM n"));
  }
  std::vector<std::string> told;
  const auto tell = [&told](const std::string& text) { told.push_back(text); };
  {
    std::ostringstream out;
    app::StateRegistry states;
    ASSERT_TRUE(setup_application({data, {}, {}, tell}, states, out));
    states.find<db::BackupCheck>()->wait();
  }
  ASSERT_TRUE(told.empty()) << told[0];
  const std::vector<fs::path> before = {fs::directory_iterator(data / "backups")->path()};
  ASSERT_TRUE(testing::hide_damage_in_index(db_file, "r", 6));
  for (int start = 0; start < 5; ++start) {
    std::ostringstream out;
    app::StateRegistry states;
    ASSERT_TRUE(setup_application({data, {}, {}, tell}, states, out));
    states.find<db::BackupCheck>()->wait();
    EXPECT_EQ(out.str(), "");
    ASSERT_EQ(told.size(), std::size_t(start + 1));
    EXPECT_EQ(told.back().rfind("The database " + db_file.string() + " is damaged (", 0), 0u) << told.back();
    EXPECT_NE(told.back().find("wrong # of entries in index idx_steps_recording_order"), std::string::npos);
    EXPECT_NE(told.back().find("The newest good backup is " + before[0].string()), std::string::npos);
  }
  std::vector<fs::path> after;
  for (const auto& e : fs::directory_iterator(data / "backups")) after.push_back(e.path());
  EXPECT_EQ(after, before);
  EXPECT_EQ(db::check_database_fully(before[0]).kind, db::FileCheck::sound);
}

// Room to work in but not for a copy beside the room kept for deleting: the
// start goes on, takes no copy and says so once; with room again, the next
// start takes one.
TEST(Setup, ABackupWithoutRoomIsSkippedAndSaidOnce) {
  namespace fs = std::filesystem;
  testing::TempDir home;
  const auto data = home.path() / "share" / "com.sarvik.app";
  testing::SmallDisk disk(6 << 20, data);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
  ASSERT_TRUE(db::open_shared_connection(data / "sarvik.db"));
  std::ofstream(data / "filler", std::ios::binary) << std::string(9 << 19, 'f');
  std::vector<std::string> told;
  const auto tell = [&told](const std::string& text) { told.push_back(text); };
  {
    std::ostringstream out;
    app::StateRegistry states;
    ASSERT_EQ(setup_application({data, {}, {}, tell}, states, out).value(), StartMode::normal);
    EXPECT_EQ(states.find<db::BackupCheck>(), nullptr);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(told, std::vector<std::string>{backup_skipped_text(data)});
    EXPECT_TRUE(fs::is_empty(data / "backups"));
  }
  fs::remove(data / "filler");
  told.clear();
  std::ostringstream out;
  app::StateRegistry states;
  ASSERT_TRUE(setup_application({data, {}, {}, tell}, states, out));
  states.find<db::BackupCheck>()->wait();
  EXPECT_EQ(count_of(out.str(), "[startup] db auto-backup -> "), 1) << out.str();
  EXPECT_TRUE(told.empty());
}

TEST(Setup, StartsOnADamagedDatabaseFailAndLeaveTheGoodBackups) {
  testing::TempDir home;
  const auto data = home.path() / "share" / "com.sarvik.app";
  for (int start = 0; start < 3; ++start) {
    std::ostringstream out;
    app::StateRegistry states;
    ASSERT_TRUE(setup_application({data}, states, out));
    if (auto* check = states.find<db::BackupCheck>()) check->wait();
  }
  std::vector<std::filesystem::path> before;
  for (const auto& e : std::filesystem::directory_iterator(data / "backups")) before.push_back(e.path());
  std::sort(before.begin(), before.end());
  ASSERT_EQ(before.size(), 2u);
  std::ofstream(data / "sarvik.db", std::ios::trunc) << std::string(8192, 'x');
  for (int start = 0; start < 5; ++start) {
    app::StateRegistry states;
    std::ostringstream out;
    auto setup = setup_application({data}, states, out);
    ASSERT_FALSE(setup);
    EXPECT_EQ(setup.error().rfind("The database " + (data / "sarvik.db").string() + " is damaged", 0), 0u)
        << setup.error();
    EXPECT_NE(setup.error().find("The newest good backup is " + before.back().string()), std::string::npos)
        << setup.error();
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(states.find<db::DbState>(), nullptr);
  }
  std::vector<std::filesystem::path> after;
  for (const auto& e : std::filesystem::directory_iterator(data / "backups")) after.push_back(e.path());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  for (const auto& copy : after) EXPECT_EQ(db::check_database_file(copy).kind, db::FileCheck::sound) << copy;
}

TEST(Setup, AStartRemovesTheFoldersOfExportsKilledHalfwayAndNothingElse) {
  testing::TempDir home;
  const auto data = home.path() / "share" / "com.sarvik.app";
  const auto tmp = data / "tmp";
  namespace fs = std::filesystem;
  for (const char* folder :
       {"sarvik_pdf_a1B2c3", "sarvik_redacted/export_Zx9yQ1", "sarvik_pdf_mine", "sarvik_pdf_a1B2c3x",
        "sarvik_redacted/export_", "sarvik_redacted/_backup", "sarvik_screenshots"})
    fs::create_directories(tmp / folder);
  std::ofstream(tmp / "sarvik_pdf_a1B2c3" / "sarvik_pdf_r.html") << "page";
  std::ofstream(tmp / "sarvik_screenshots" / "shot.jpg") << "x";
  // A link named like a work folder is not followed.
  fs::create_symlink(tmp / "sarvik_screenshots", tmp / "sarvik_pdf_Link12");
  app::StateRegistry states;
  std::ostringstream out;
  ASSERT_TRUE(setup_application({data}, states, out));
  EXPECT_FALSE(fs::exists(tmp / "sarvik_pdf_a1B2c3"));
  EXPECT_FALSE(fs::exists(tmp / "sarvik_redacted" / "export_Zx9yQ1"));
  for (const char* kept : {"sarvik_pdf_mine", "sarvik_pdf_a1B2c3x", "sarvik_redacted/export_",
                           "sarvik_redacted/_backup", "sarvik_screenshots/shot.jpg", "sarvik_pdf_Link12"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(tmp / kept))) << kept;
}

TEST(Setup, AStartRemovesTheOutputsOfExportsKilledHalfwayAndNothingElse) {
  namespace fs = std::filesystem;
  testing::TempDir home;
  testing::ScopedEnv data_home("XDG_DATA_HOME", (home / "share").string());
  const auto data = home.path() / "share" / "com.sarvik.app";
  fs::create_directories(data / "tmp");
  const fs::path out = home / "Documents";
  fs::create_directories(out);
  // A writer killed before its commit, as kill -9 ends an export.
  const pid_t child = ::fork();
  if (child == 0) {
    exporting::PendingFile file;
    if (file.open(out / "guide.pdf")) std::fputs("half", file.get());
    std::fflush(file.get());
    ::raise(SIGKILL);
    ::_exit(1);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(out)) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  ASSERT_TRUE(left[0].filename().string().ends_with(".part")) << left[0];
  // Named as the program names its files, but no note of the program's
  // names it: the user's own.
  const fs::path theirs = out / ".guide.pdf.00000000-0000-4000-8000-000000000000.part";
  std::ofstream(theirs) << "theirs";
  // A note that names a file of another form leaves that file alone.
  std::ofstream(data / "tmp" / "sarvik_pending_11111111-1111-4111-8111-111111111111") << (out / "notes.txt").string();
  std::ofstream(out / "notes.txt") << "keep";

  app::StateRegistry states;
  std::ostringstream log;
  ASSERT_TRUE(setup_application({data}, states, log));
  EXPECT_FALSE(fs::exists(left[0]));
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_TRUE(fs::exists(out / "notes.txt"));
  for (const auto& e : fs::directory_iterator(data / "tmp"))
    EXPECT_FALSE(e.path().filename().string().starts_with("sarvik_pending_")) << e.path();
}

TEST(Setup, UncreatableFolderStopsBeforeAnyStateIsHandedOver) {
  testing::TempDir home;
  std::ofstream(home / "file") << "x";
  app::StateRegistry states;
  std::ostringstream out;
  auto setup = setup_application({home.path() / "file" / "com.sarvik.app"}, states, out);
  ASSERT_FALSE(setup);
  EXPECT_EQ(setup.error().rfind("Failed to open database", 0), 0u) << setup.error();
  EXPECT_EQ(states.find<db::DbState>(), nullptr);
  EXPECT_EQ(states.find<app::PendingDeepLink>(), nullptr);
}

TEST(Options, CommandLineTable) {
  auto o = parse_options({"--headless", "--port", "0", "--test-mode", "sarvik://auth?token=t"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->headless);
  EXPECT_TRUE(o->test_mode);
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->links, std::vector<std::string>{"sarvik://auth?token=t"});
  EXPECT_EQ(parse_options({})->port, 14520);
  EXPECT_EQ(parse_options({"--port=15000"})->port, 15000);
  for (auto help : {"--help", "-h"}) {
    auto h = parse_options({"--headless", help});
    ASSERT_TRUE(h) << help;
    EXPECT_TRUE(h->help) << help;
    EXPECT_TRUE(h->links.empty()) << help;
    EXPECT_TRUE(h->warnings.empty()) << help;
  }
  for (auto option : {"--headless", "--port", "--test-mode", "--version", "--help"})
    EXPECT_NE(usage_text().find(option), std::string::npos) << option;
  for (auto bad : {std::vector<std::string>{"--port"}, {"--port", "70000"}, {"--port", "12x"}})
    EXPECT_FALSE(parse_options(bad));
}

// Every argument that is not one of the program's own options is kept, in
// order, for the link parser; one that looks like an option says so once
// and names no more than itself (a link after "=" may carry a token).
TEST(Options, ArgumentsThatAreNoOptionsBecomeLinks) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> links;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {{"--sarvik-deeplink=x"}, {"--sarvik-deeplink=x"}, {}},
      {{"--Sarvik-deeplink=sarvik://auth?token=secret", "sarvik://auth?token=t"},
       {"--Sarvik-deeplink=sarvik://auth?token=secret", "sarvik://auth?token=t"},
       {"unknown option --Sarvik-deeplink, taken as a link"}},
      {{"--bogus", "--headless"}, {"--bogus"}, {"unknown option --bogus, taken as a link"}},
      {{"--a\nb=1"}, {"--a\nb=1"}, {"unknown option --a b, taken as a link"}},
      {{"-x", "plain"}, {"-x", "plain"}, {}},
  };
  for (const auto& c : cases) {
    auto o = parse_options(c.args);
    ASSERT_TRUE(o) << c.args[0];
    EXPECT_EQ(o->links, c.links) << c.args[0];
    EXPECT_EQ(o->warnings, c.warnings) << c.args[0];
  }
}

// The address lands in the page's markup unescaped, so everything that could
// end the attribute or start a tag is refused, as is anything but http(s).
TEST(Options, TestSiteAddressBecomesTheMetaTag) {
  EXPECT_EQ(site_meta_tag("http://127.0.0.1:4321").value(),
            R"(<meta name="sarvik-site" content="http://127.0.0.1:4321">)");
  for (auto good : {"https://site.example/base", "http://[::1]:80/a_b~c-d.e"}) EXPECT_TRUE(site_meta_tag(good)) << good;
  for (auto bad : {"", "127.0.0.1:4321", "javascript:alert(1)", "ftp://x", "http://", "http:///path",
                   "http://x\"><script>", "http://x/a b", "http://x/?a=1&b=2", "http://x/'", "http://x/<"})
    EXPECT_FALSE(site_meta_tag(bad)) << bad;
}

}  // namespace
}  // namespace sarvik::shell
