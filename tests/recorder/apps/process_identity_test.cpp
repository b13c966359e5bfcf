#include "recorder/apps/process_identity.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_platform.h"

namespace sarvik::recorder {
namespace {

using platform::SimPlatform;
using platform::SimWindow;

const std::vector<std::string> kOffice{
    "winword.exe", "excel.exe",   "powerpnt.exe", "outlook.exe", "onenote.exe", "teams.exe", "soffice.bin", "soffice",
    "oosplash",    "libreoffice", "lowriter",     "localc",      "loimpress",   "lodraw",    "lomath",      "lobase"};
const std::vector<std::string> kWps{"wps.exe", "et.exe", "wpp.exe", "wpspdf.exe", "wpscloudsvr.exe",
                                    "wps",     "et",     "wpp",     "wpspdf"};

TEST(ProcessFamily, OfficeAndWpsFamiliesElseTheNameItself) {
  EXPECT_EQ(process_family("EXCEL.EXE"), kOffice);
  EXPECT_EQ(process_family("soffice.bin"), kOffice);
  EXPECT_EQ(process_family("WpsCloudSvr.exe"), kWps);
  EXPECT_EQ(process_family("et"), kWps);
  EXPECT_EQ(process_family("Notepad.EXE"), std::vector<std::string>{"Notepad.EXE"});
  EXPECT_EQ(process_family(""), std::vector<std::string>{""});
  // Only exact names: a longer name that contains a member is itself.
  EXPECT_EQ(process_family("excel.exe.bak"), std::vector<std::string>{"excel.exe.bak"});
}

TEST(ProcessName, LastPathPart) {
  EXPECT_EQ(process_name_from_path("C:\\Program Files\\Office\\WINWORD.EXE"), "WINWORD.EXE");
  EXPECT_EQ(process_name_from_path("/usr/lib/libreoffice/program/soffice.bin"), "soffice.bin");
  EXPECT_EQ(process_name_from_path("mixed/dir\\x.exe"), "x.exe");
  EXPECT_EQ(process_name_from_path("bare"), "bare");
}

class Identity : public ::testing::Test {
 protected:
  Identity() {
    sim_.set_own_pid(100);
    sim_.set_process(100, "/usr/bin/sarvik");
    sim_.set_process(5, "C:\\Office\\WINWORD.EXE");
    sim_.set_process(6, "/opt/wps/wps.exe");
    sim_.set_process(7, "/tmp/SARVIK.EXE");  // another program with our Windows name
  }
  SimPlatform sim_;
};

TEST_F(Identity, OwnProcessIsRecognisedByItsPid) {
  EXPECT_TRUE(is_own_process(sim_.platform(), 100));
  EXPECT_FALSE(is_own_process(sim_.platform(), 7));
  EXPECT_FALSE(is_own_process(sim_.platform(), 0));
  EXPECT_FALSE(is_own_process(sim_.platform(), 999));
}

TEST_F(Identity, MatchesTargetThroughTheFamily) {
  const auto& p = sim_.platform();
  EXPECT_TRUE(matches_target_process(p, 5, "powerpnt.exe"));
  EXPECT_FALSE(matches_target_process(p, 6, "powerpnt.exe"));
  EXPECT_TRUE(matches_target_process(p, 6, "ET.EXE"));
  EXPECT_TRUE(matches_target_process(p, 5, "winword.exe"));
  EXPECT_FALSE(matches_target_process(p, 0, "winword.exe"));
  EXPECT_FALSE(matches_target_process(p, 999, "winword.exe"));
  EXPECT_EQ(process_name_of_pid(p, 5), "WINWORD.EXE");
  EXPECT_EQ(process_name_of_pid(p, 0), std::nullopt);
}

TEST_F(Identity, ForegroundTitleIsUntrimmedAndAbsentWhenEmpty) {
  EXPECT_EQ(foreground_window_title(sim_.platform()), std::nullopt);
  sim_.add_window(SimWindow{.id = 1, .title = "   "});
  sim_.add_window(SimWindow{.id = 2, .title = ""});
  sim_.add_window(SimWindow{.id = 3, .title = std::nullopt});
  sim_.set_foreground(1);
  EXPECT_EQ(foreground_window_title(sim_.platform()), "   ");
  sim_.set_foreground(2);
  EXPECT_EQ(foreground_window_title(sim_.platform()), std::nullopt);
  sim_.set_foreground(3);
  EXPECT_EQ(foreground_window_title(sim_.platform()), std::nullopt);
}

}  // namespace
}  // namespace sarvik::recorder
