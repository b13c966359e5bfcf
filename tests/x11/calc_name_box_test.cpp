// The cell reference of a real LibreOffice Calc window, whose name box has
// no window of its own, through the Linux backend's accessibility. Calc is
// large and no build dependency: without it the test is skipped, and the
// stand-in window of the accessibility tests covers the same path.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/linux_platform.h"
#include "recorder/text/anchor.h"
#include "support/needs.h"
#include "support/office_profile.h"
#include "support/temp_dir.h"
#include "xvfb.h"

namespace sarvik {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(200ms);
  }
  return check();
}

std::string first_line_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, pipe)) out = buf;
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

class CalcNameBox : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dbus = testing::find_program("dbus-daemon");
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    SARVIK_NEEDS("xvfb", "xdotool", "openbox", "dbus-daemon", "at-spi2-core", "libreoffice-calc", "libreoffice-gtk3");
    ASSERT_TRUE(dbus && ::access(launcher, X_OK) == 0);
    const auto soffice = testing::find_program("soffice");
    ASSERT_TRUE(soffice);

    ASSERT_TRUE(server_.start("1280x800x24"));
    env_.push_back(std::make_unique<testing::ScopedEnv>("DISPLAY", server_.display()));
    ASSERT_TRUE(window_manager_.start({*testing::find_program("openbox"), "--sm-disable"}));
    // A session bus that starts no services: none may outlive the test.
    const auto address = testing::start_session_bus(session_bus_, *dbus, dir_.path());
    ASSERT_TRUE(address) << "the session bus did not come up";
    env_.push_back(std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", *address));
    ::unsetenv("AT_SPI_BUS_ADDRESS");
    ::unsetenv("NO_AT_BRIDGE");
    ASSERT_TRUE(launcher_.start({launcher, "--launch-immediately"}));

    // Its profile in the test's folder; the GTK toolkit, whose bridge is
    // what puts Calc on the accessibility bus.
    env_.push_back(std::make_unique<testing::ScopedEnv>("HOME", (dir_ / "home").string()));
    // No dialog of tips over the sheet: on a busy machine it comes up after
    // the window and takes the keys meant for the cells.
    const auto profile = dir_ / "home" / ".config" / "libreoffice" / "4" / "user";
    ASSERT_TRUE(testing::write_office_profile_without_tips(profile));
    env_.push_back(std::make_unique<testing::ScopedEnv>("SAL_USE_VCLPLUGIN", "gtk3"));
    env_.push_back(std::make_unique<testing::ScopedEnv>("SAL_ACCESSIBILITY_ENABLED", "1"));
    ASSERT_TRUE(calc_.start({*soffice, "--calc", "--norestore", "--nologo", "--nolockcheck"}));
    // A first start makes its profile; a busy machine takes its time.
    ASSERT_TRUE(eventually(
        [&] {
          calc_window_ = first_line_of("xdotool search --name ' - LibreOffice Calc$' 2>/dev/null");
          return !calc_window_.empty();
        },
        240s))
        << "no Calc window";
    platform_ = platform::linux_platform(server_.display());
  }

  void xdotool(const std::string& args) {
    const std::string command = "xdotool " + args + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  testing::TempDir dir_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  testing::Xvfb server_;
  testing::Child window_manager_;
  testing::Child session_bus_;
  testing::Child launcher_;
  testing::Child calc_;
  std::string calc_window_;
  platform::Platform platform_;
};

TEST_F(CalcNameBox, TheCellUnderTheCursorIsReadFromTheNameBox) {
  xdotool("windowactivate --sync " + calc_window_);
  EXPECT_TRUE(eventually([&] { return recorder::spreadsheet_cell_ref(platform_, {}) == "A1"; }, 60s));
  // From any cell the same keys lead to C4, so keys a busy Calc took
  // before its sheet had the focus are simply sent again.
  EXPECT_TRUE(eventually(
      [&] {
        xdotool("windowactivate --sync " + calc_window_);
        xdotool("key ctrl+Home Right Right Down Down Down");
        return eventually([&] { return recorder::spreadsheet_cell_ref(platform_, {}) == "C4"; }, 20s);
      },
      120s))
      << recorder::spreadsheet_cell_ref(platform_, {}).value_or("(none)");
}

}  // namespace
}  // namespace sarvik
