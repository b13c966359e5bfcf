// LibreOffice Calc and Writer started during a recording through the real
// program, on a desktop with a window manager: what the steps say about the
// cells, fields and buttons the user worked in. LibreOffice is no build
// dependency: without it the tests are skipped.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/needs.h"
#include "x11/browser_probe.h"
#include "x11/program_run.h"
#include "x11/xvfb.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::start_recording;
using testing::wait_for_window;
using testing::xdotool;

class LibreOfficeRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dbus = testing::find_program("dbus-daemon");
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    SARVIK_NEEDS("xvfb", "xdotool", "openbox", "dbus-daemon", "at-spi2-core", "libreoffice-calc", "libreoffice-gtk3");
    ASSERT_TRUE(dbus && ::access(launcher, X_OK) == 0);
    soffice_ = testing::find_program("soffice");
    ASSERT_TRUE(soffice_);

    // No key repeats: a key whose release a loaded machine delays would
    // type its letter twice.
    ASSERT_TRUE(server_.start("1280x800x24", {"-ardelay", "60000"})) << "Xvfb did not start";
    env_.push_back(std::make_unique<testing::ScopedEnv>("DISPLAY", server_.display()));
    ASSERT_TRUE(window_manager_.start({*testing::find_program("openbox"), "--sm-disable"}));
    const auto address = testing::start_session_bus(session_bus_, *dbus, dir_.path());
    ASSERT_TRUE(address) << "the session bus did not come up";
    session_address_ = *address;
    env_.push_back(std::make_unique<testing::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", *address));
    for (const char* name : {"AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "GNOME_ACCESSIBILITY"}) ::unsetenv(name);
    {
      testing::ScopedEnv settings("GSETTINGS_BACKEND", "memory");
      ASSERT_TRUE(launcher_.start({launcher, "--launch-immediately"}));
    }
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    ASSERT_TRUE(app_.start(SARVIK_PROGRAM, home_, "x11", server_.display())) << "the program printed no bridge line";
  }

  // LibreOffice with a profile of its own, on its GTK toolkit, whose bridge
  // puts it on the accessibility bus.
  bool start_office(const std::string& module) {
    const fs::path own = dir_.path() / "office";
    fs::create_directories(own);
    std::vector<std::string> argv{"/bin/sh",
                                  "-c",
                                  "exec \"$@\" >/dev/null 2>&1",
                                  "sh",
                                  "/usr/bin/env",
                                  "HOME=" + own.string(),
                                  "SAL_USE_VCLPLUGIN=gtk3",
                                  "SAL_ACCESSIBILITY_ENABLED=1",
                                  *soffice_,
                                  "--" + module,
                                  "--norestore",
                                  "--nologo",
                                  "--nolockcheck",
                                  "-env:UserInstallation=file://" + (own / "profile").string()};
    return office_.start(argv);
  }

  json::Value finish(const std::string& id) {
    EXPECT_EQ(app_.invoke("finish_recording", {{"id", id}}), nullptr);
    const json::Value loaded = app_.invoke("load_recording", {{"id", id}});
    EXPECT_TRUE(loaded["steps"].is_array()) << loaded.dump();
    return loaded["steps"];
  }

  // Whether LibreOffice is on the accessibility bus with a window.
  bool office_exposed() {
    testing::Connection session = testing::connect_to(session_address_);
    if (!session) return false;
    testing::Variant address =
        testing::call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
    if (!address) return false;
    const gchar* a11y_address = nullptr;
    g_variant_get(address.get(), "(&s)", &a11y_address);
    testing::Connection bus = testing::connect_to(a11y_address);
    if (!bus) return false;
    testing::Variant apps = testing::call(bus.get(), "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root",
                                          "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!apps) return false;
    GVariantIter* iter = nullptr;
    g_variant_get(apps.get(), "(a(so))", &iter);
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    bool found = false;
    while (!found && g_variant_iter_next(iter, "(&s&o)", &name, &path)) {
      testing::Variant app_name = testing::call(bus.get(), name, path, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
      testing::Variant windows =
          testing::call(bus.get(), name, path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
      if (!app_name || !windows) continue;
      GVariant* inner = nullptr;
      g_variant_get(app_name.get(), "(v)", &inner);
      const std::string text =
          g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr) : "";
      g_variant_unref(inner);
      GVariant* list = g_variant_get_child_value(windows.get(), 0);
      found = text.find("soffice") != std::string::npos && g_variant_n_children(list) > 0;
      g_variant_unref(list);
    }
    g_variant_iter_free(iter);
    return found;
  }

  // The element names in the anchors of the stored click steps, in step
  // order.
  std::vector<std::string> click_anchor_names() {
    std::vector<std::string> names;
    std::error_code ec;
    fs::path file;
    for (auto it = fs::recursive_directory_iterator(home_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->path().filename() == "sarvik.db") file = it->path();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
    if (rc != SQLITE_OK) {
      ADD_FAILURE() << "no database at " << file;
      return names;
    }
    sqlite3_stmt* raw_stmt = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT uia_anchor FROM steps WHERE action_type = 'click' ORDER BY order_index", -1,
                       &raw_stmt, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw_stmt, sqlite3_finalize);
    while (stmt && sqlite3_step(stmt.get()) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
      auto anchor = json::parse_strict(text ? text : "");
      names.push_back(anchor && (*anchor)["name"].is_string() ? (*anchor)["name"].get<std::string>() : "");
    }
    return names;
  }

  testing::TempDir dir_;
  testing::Xvfb server_;
  std::vector<std::unique_ptr<testing::ScopedEnv>> env_;
  testing::Child window_manager_;
  testing::Child session_bus_;
  testing::Child launcher_;
  testing::ProgramRun app_;
  testing::Child office_;
  std::optional<std::string> soffice_;
  std::string session_address_;
  fs::path home_;
};

// Calc started during the recording, below the window manager's title bar:
// the stored click steps name the cell and the tool bar button clicked, and
// the typing its text.
TEST_F(LibreOfficeRecording, CalcClicksNameTheCellAndTheButton) {
  const std::string id = start_recording(app_);
  ASSERT_FALSE(id.empty());
  ASSERT_TRUE(start_office("calc"));
  const std::string window = wait_for_window(" - LibreOffice Calc$", 240s, app_);
  ASSERT_FALSE(window.empty()) << "no Calc window";
  ASSERT_TRUE(eventually([&] { return office_exposed(); }, 120s, app_)) << "Calc never came onto the accessibility bus";

  xdotool("mousemove 330 308 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));
  xdotool("type --delay 80 alpha");
  xdotool("key Return");
  ASSERT_TRUE(app_.wait_for_output("nav-key flush"));
  xdotool("mousemove 343 101 click 1");
  ASSERT_TRUE(app_.wait_for_output("mouse up"));

  std::string typed;
  for (const auto& s : finish(id))
    if (s["action_type"] == "type") typed += s["description"].get<std::string>() + "\n";
  EXPECT_EQ(typed, "alpha\n");
  office_.stop();
  app_.end_with(SIGTERM, 60s);
  EXPECT_EQ(click_anchor_names(), (std::vector<std::string>{"D8", "Bold"}));
}

}  // namespace
}  // namespace sarvik
