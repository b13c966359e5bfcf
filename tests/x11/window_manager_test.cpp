// The X11 backend under the window managers users run: each reparents its
// clients into frames of its own, keeps the EWMH lists in its own way and
// may composite. A case is skipped where its program is not installed.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_window_manager.h"
#include "platform/linux/linux_platform.h"
#include "recorder/apps/process_identity.h"
#include "recorder/apps/target_windows.h"
#include "recorder/pictures/screenshot.h"
#include "support/needs.h"
#include "support/temp_dir.h"
#include "xvfb.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct WindowManager {
  const char* name;
  std::vector<std::string> args;  // after the program
  bool reparents;                 // puts each client into a frame with a title bar
  bool needs_xfconf = false;      // reads its settings from Xfce's settings daemon
};

void PrintTo(const WindowManager& wm, std::ostream* out) { *out << wm.name; }

constexpr const char* kXfconfd = "/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd";

std::string case_name(const ::testing::TestParamInfo<WindowManager>& info) { return info.param.name; }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool contains(const platform::PixelRect& r, platform::Point p) {
  return p.x >= r.x && p.y >= r.y && p.x < r.right() && p.y < r.bottom();
}

std::string text(const std::optional<platform::PixelRect>& r) {
  if (!r) return "(none)";
  return std::to_string(r->x) + "," + std::to_string(r->y) + " " + std::to_string(r->width) + "x" +
         std::to_string(r->height);
}

// One server and one manager per case, with one white window of a program
// named "gedit" that the manager has taken in and made active.
class UnderWindowManager : public ::testing::TestWithParam<WindowManager> {
 protected:
  void SetUp() override {
    const WindowManager& wm = GetParam();
    const auto program = testing::find_program(wm.name);
    // Each window manager's package has its name.
    SARVIK_NEEDS("xvfb", "dbus-daemon", wm.name);
    ASSERT_TRUE(program) << wm.name << " missing";
    const auto dbus_daemon = testing::find_program("dbus-daemon");
    if (wm.needs_xfconf) {
      ASSERT_TRUE(dbus_daemon && fs::exists(kXfconfd)) << kXfconfd << " missing";
    }
    ASSERT_TRUE(server_.start("1280x800x24")) << "Xvfb did not start";
    std::string bus_address = "disabled:";
    if (wm.needs_xfconf) {
      // A bus of the test's own with the settings daemon on it.
      const auto address = testing::start_session_bus(bus_, *dbus_daemon, dir_.path());
      ASSERT_TRUE(address);
      bus_address = *address;
    }
    const fs::path exe = dir_.path() / "gedit";
    fs::copy_file(SARVIK_X11_TEST_CLIENT, exe);
    fs::permissions(exe, fs::perms::owner_all);
    ASSERT_TRUE(client_.start({exe.string(), server_.display(), "200,150,400,300,ffffff,Gedit,Notes.txt - Gedit"}));
    ASSERT_EQ(client_.read_line(20000), "ready");
    // The manager takes in the window it finds, as at the start of a session.
    {
      // The managers' settings from their defaults, none of the user's.
      testing::ScopedEnv display("DISPLAY", server_.display());
      testing::ScopedEnv config("XDG_CONFIG_HOME", (dir_.path() / "config").string());
      testing::ScopedEnv settings("GSETTINGS_BACKEND", "memory");
      testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", bus_address);
      testing::ScopedEnv no_a11y("NO_AT_BRIDGE", "1");
      if (wm.needs_xfconf) {
        ASSERT_TRUE(settings_daemon_.start({kXfconfd}));
      }
      std::vector<std::string> argv{*program};
      argv.insert(argv.end(), wm.args.begin(), wm.args.end());
      ASSERT_TRUE(manager_.start(argv));
    }
    if (wm.reparents) {
      ASSERT_TRUE(eventually([&] { return testing::window_manager_announced(server_.display()); }));
    }
    platform_ = platform::linux_platform(server_.display());
    ASSERT_TRUE(eventually([&] {
      for (auto w : platform_.windows->top_level_windows()) {
        if (platform_.windows->window_title(w) != "Notes.txt - Gedit") continue;
        window_ = w;
        auto outer = platform_.windows->window_rect(w), client = platform_.windows->client_rect(w);
        // Framed, the frame and the window shown again, the title bar in place.
        const auto frame = platform_.windows->parent(w);
        return platform_.windows->is_visible(w) && (!wm.reparents || (frame && platform_.windows->is_visible(*frame) &&
                                                                      outer && client && outer->y < client->y));
      }
      return false;
    })) << "the window was not taken in";
  }

  testing::TempDir dir_;
  testing::Xvfb server_;
  testing::Child bus_;
  testing::Child settings_daemon_;
  testing::Child manager_;
  testing::Child client_;
  platform::Platform platform_;
  platform::WindowId window_ = 0;
};

TEST_P(UnderWindowManager, TheTargetListHoldsTheClientOnly) {
  const auto list = recorder::list_target_windows(platform_);
  std::string seen;
  for (const auto& t : list) seen += t.process_name + " '" + t.title + "' ";
  ASSERT_EQ(list.size(), 1u) << seen;
  EXPECT_EQ(list[0].process_name, "gedit");
  EXPECT_EQ(list[0].title, "Notes.txt - Gedit");
  EXPECT_EQ(list[0].hwnd, window_);
}

// A press on the title bar or in the window is the client's, and the
// picture of the application holds the point, title bar and all.
TEST_P(UnderWindowManager, APressOnTheFrameOrTheClientLiesInTheApplicationsPicture) {
  const auto outer = platform_.windows->window_rect(window_);
  const auto client = platform_.windows->client_rect(window_);
  ASSERT_TRUE(outer && client);
  const platform::Point in_client{client->x + client->width / 2, client->y + client->height / 2};
  std::vector<platform::Point> points{in_client};
  if (GetParam().reparents) points.push_back({client->x + 40, (outer->y + client->y) / 2});  // the title bar
  for (const platform::Point& at : points) {
    SCOPED_TRACE(std::to_string(at.x) + "," + std::to_string(at.y) + " outer " + text(outer) + " client " +
                 text(client));
    EXPECT_EQ(recorder::read_foreground_window(platform_, at).title, "Notes.txt - Gedit");
    EXPECT_TRUE(contains(*outer, at));
  }
  // The manager paints its frame in its own time.
  recorder::ScreenFrame frame;
  const bool painted = eventually([&] {
    auto composite = recorder::capture_target_window_composite(platform_, "gedit");
    if (!composite) return false;
    frame = std::move(*composite);
    const std::uint8_t* p =
        frame.image.pixel(std::uint32_t(in_client.x - frame.origin_x), std::uint32_t(in_client.y - frame.origin_y));
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  });
  EXPECT_TRUE(painted) << "the client's white is not in the picture";
  EXPECT_EQ(frame.origin_x, outer->x);
  EXPECT_EQ(frame.origin_y, outer->y);
  EXPECT_EQ(frame.image.width, std::uint32_t(outer->width));
  EXPECT_EQ(frame.image.height, std::uint32_t(outer->height));
}

INSTANTIATE_TEST_SUITE_P(Managers, UnderWindowManager,
                         ::testing::Values(WindowManager{"openbox", {"--sm-disable"}, true},
                                           WindowManager{
                                               "xfwm4", {"--compositor=off", "--sm-client-disable"}, true, true},
                                           WindowManager{"metacity", {"--sm-disable"}, true},
                                           // A compositing manager alone: every window has an off-screen picture.
                                           WindowManager{"xcompmgr", {}, false}),
                         case_name);

}  // namespace
}  // namespace sarvik
