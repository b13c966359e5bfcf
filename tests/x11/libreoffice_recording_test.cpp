// LibreOffice Calc and Writer started during a recording through the real
// program, on a desktop with a window manager: what the steps say about the
// cells, fields and buttons the user worked in, and about the text typed
// into them and into a browser's form. LibreOffice and Chromium are no build
// dependencies: without them the tests are skipped.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/needs.h"
#include "support/office_profile.h"
#include "x11/browser_probe.h"
#include "x11/office_text.h"
#include "x11/program_run.h"
#include "x11/xvfb.h"

namespace sarvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::files_holding;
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
  // puts it on the accessibility bus, or on its own X11 toolkit ("gen"),
  // which puts nothing there.
  bool start_office(const std::string& module, const std::string& toolkit = "gtk3",
                    const std::vector<std::string>& more = {}) {
    const fs::path own = dir_.path() / "office";
    fs::create_directories(own);
    std::vector<std::string> argv{"SAL_USE_VCLPLUGIN=" + toolkit,
                                  "SAL_ACCESSIBILITY_ENABLED=1",
                                  *soffice_,
                                  "--" + module,
                                  "--norestore",
                                  "--nologo",
                                  "--nolockcheck",
                                  "-env:UserInstallation=file://" + (own / "profile").string()};
    argv.insert(argv.end(), more.begin(), more.end());
    return office_.start(testing::as_a_user(own, argv));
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

  // The typing sits at its cell, so the merge may fold it into the click
  // that chose the cell, which then shows its text.
  std::string typed;
  for (const auto& s : finish(id))
    if (s["action_type"] == "type" || s["description"] == "alpha") typed += s["description"].get<std::string>() + "\n";
  EXPECT_EQ(typed, "alpha\n");
  office_.stop();
  app_.end_with(SIGTERM, 60s);
  EXPECT_EQ(click_anchor_names(), (std::vector<std::string>{"D8", "Bold"}));
}

// An order form: five fields, a password field and a button, placed in the
// middle of the page so that no crop box around one is pushed off the edge.
constexpr const char* kOrderForm = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Order form</title><style>
  body { margin: 0; }
  input, button { position: fixed; width: 300px; height: 100px; font-size: 28px; box-sizing: border-box; }
  #name { left: 130px; top: 120px; } #mail { left: 490px; top: 120px; } #street { left: 850px; top: 120px; }
  #city { left: 130px; top: 300px; } #phone { left: 490px; top: 300px; } #pass { left: 850px; top: 300px; }
  #send { left: 490px; top: 480px; }
</style></head><body>
<input id="name" aria-label="Name"><input id="mail" aria-label="Mail"><input id="street" aria-label="Street">
<input id="city" aria-label="City"><input id="phone" aria-label="Phone">
<input id="pass" type="password" aria-label="Password"><button id="send">Send order</button>
</body></html>
)";

struct FormField {
  int x, y;  // the field's centre in the page
  const char* text;
};
constexpr FormField kFormFields[] = {{280, 170, "Alice Zhang"},
                                     {640, 170, "alice.zhang@example.com"},
                                     {1000, 170, "Hauptstrasse 5"},
                                     {280, 350, "10115 Berlin"},
                                     {640, 350, "+49 30 1234567"}};
constexpr FormField kPasswordField{1000, 350, "Geheim!Pass42"};
constexpr int kSendX = 640, kSendY = 530;
constexpr const char* kWriterText = "Greetings from Munich";

// The top left corner of a window's inside on the screen.
std::pair<int, int> window_origin(const std::string& window) {
  const std::string shell = testing::command_output("xdotool getwindowgeometry --shell " + window);
  auto value = [&](const std::string& key) {
    const auto at = shell.find("\n" + key + "=");
    return at == std::string::npos ? 0 : std::atoi(shell.c_str() + at + key.size() + 2);
  };
  return {value("X"), value("Y")};
}

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

int files_named(const fs::path& dir, const std::string& prefix) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename().string().starts_with(prefix)) ++n;
  return n;
}

// Every field of a browser's form typed into and left by a click on the
// next one within a moment, then a password and the form's button, then
// Writer on a toolkit that tells the accessibility bus nothing, the program
// ended by SIGTERM while the user types there: each text is stored whole in
// a step of its own at its own field, the Writer text is not the button's
// name and its step names Writer, and the password is in no stored copy.
TEST_F(LibreOfficeRecording, TypedTextsKeepTheirFieldsAndThePasswordIsInNoStoredCopy) {
  const auto chromium = testing::find_program("chromium");
  if (!chromium) GTEST_SKIP() << "Chromium is not installed (Debian package chromium)";
  std::ofstream(dir_.path() / "form.html") << kOrderForm;
  const std::string id = start_recording(app_);
  ASSERT_FALSE(id.empty());
  testing::Child browser;
  ASSERT_TRUE(testing::start_chromium(
      browser, *chromium, dir_.path() / "browser",
      {"--app=file://" + (dir_.path() / "form.html").string(), "--window-position=0,0", "--window-size=1280,800"}));
  const std::string page = wait_for_window("^Order form", 120s, app_);
  ASSERT_FALSE(page.empty()) << "no Chromium window";
  ASSERT_TRUE(eventually([&] { return testing::password_field_exposed(session_address_); }, 90s, app_))
      << "Chromium never exposed its page";
  const auto [page_x, page_y] = window_origin(page);

  // One xdotool a field, its typing last (it takes every word after it):
  // the next one's click follows the last key at once.
  auto at = [&](int x, int y) {
    return "xdotool mousemove " + std::to_string(page_x + x) + " " + std::to_string(page_y + y) + " click 1";
  };
  std::string input;
  for (const FormField& f : kFormFields) input += at(f.x, f.y) + " sleep 0.5 type --delay 60 '" + f.text + "' && ";
  input += at(kPasswordField.x, kPasswordField.y) + " sleep 0.5 type --delay 60 '" + kPasswordField.text + "' && ";
  input += at(kSendX, kSendY);
  ASSERT_EQ(std::system(("(" + input + ") >/dev/null 2>&1").c_str()), 0) << input;
  ASSERT_TRUE(eventually([&] { return count_of(app_.transcript(), "[BG] mouse up") >= 7; }, 120s, app_))
      << app_.transcript();

  // No dialog of tips in front of the first document.
  ASSERT_TRUE(testing::write_office_profile_without_tips(dir_.path() / "office" / "profile" / "user"));
  ASSERT_TRUE(start_office("writer", "gen"));
  const std::string writer = wait_for_window(" - LibreOffice Writer$", 240s, app_);
  ASSERT_FALSE(writer.empty()) << "no Writer window";
  const auto [writer_x, writer_y] = window_origin(writer);
  const int click_x = writer_x + 400, click_y = writer_y + 350;
  xdotool("mousemove " + std::to_string(click_x) + " " + std::to_string(click_y) + " click 1");
  ASSERT_TRUE(eventually([&] { return count_of(app_.transcript(), "[BG] mouse up") >= 8; }, 60s, app_));
  // Keys a little apart, so the program ends in the middle of the typing
  // run, once the run has begun (its first key took the "before" picture).
  const int befores = files_named(home_, "key_before");
  ASSERT_EQ(std::system((std::string("xdotool type --delay 300 '") + kWriterText + "' >/dev/null 2>&1 &").c_str()), 0);
  ASSERT_TRUE(eventually([&] { return files_named(home_, "key_before") > befores; }, 60s, app_));
  const auto status = app_.end_with(SIGTERM, 60s);
  ASSERT_TRUE(status) << "the program did not end";
  ASSERT_NE(app_.transcript().find("[shutdown] recording " + id + " stored"), std::string::npos) << app_.transcript();

  // A second start backs the database up; its stored copy is searched too.
  testing::ProgramRun again;
  ASSERT_TRUE(again.start(SARVIK_PROGRAM, home_, "x11", server_.display()));
  auto load = [&] {
    const json::Value steps = again.invoke("load_recording", {{"id", id}})["steps"];
    EXPECT_TRUE(steps.is_array());
    return steps.is_array() ? steps : json::Value::array();
  };
  auto near = [](const json::Value& s, int x, int y, int dx, int dy) {
    return s["x"].is_number() && s["y"].is_number() && std::abs(s["x"].get<int>() - x) <= dx &&
           std::abs(s["y"].get<int>() - y) <= dy;
  };
  auto writer_step = [&](const json::Value& steps) -> const json::Value* {
    for (const auto& s : steps)
      if (s["description"].is_string() && !s["description"].get<std::string>().empty() &&
          std::string(kWriterText).starts_with(s["description"].get<std::string>()))
        return &s;
    return nullptr;
  };
  // The steps as finishing merged them, and as recorded (the merge undone).
  for (const bool merged : {true, false}) {
    SCOPED_TRACE(merged ? "merged" : "as recorded");
    if (!merged) {
      EXPECT_TRUE(again.invoke("undo_last_merge", {{"recordingId", id}}).is_number());
    }
    const json::Value steps = load();
    std::string all;
    for (const auto& s : steps) all += s.dump() + "\n";
    auto holding = [&](const std::string& text) {
      std::vector<const json::Value*> found;
      for (const auto& s : steps)
        if (s["description"] == text) found.push_back(&s);
      return found;
    };
    // Each text in one step at its own field: of fields 360 px apart across
    // and 180 px down.
    for (const FormField& f : kFormFields) {
      SCOPED_TRACE(f.text);
      const auto found = holding(f.text);
      ASSERT_EQ(found.size(), 1u) << all;
      EXPECT_TRUE(near(*found[0], page_x + f.x, page_y + f.y, 60, 60)) << found[0]->dump();
    }
    const auto masked = holding("[密码已隐藏]");
    ASSERT_EQ(masked.size(), 1u) << all;
    EXPECT_TRUE(near(*masked[0], page_x + kPasswordField.x, page_y + kPasswordField.y, 60, 60)) << masked[0]->dump();
    // The Writer text is the keys typed there, not the browser button's
    // name, in Writer's window at the press into its page.
    const json::Value* written = writer_step(steps);
    ASSERT_TRUE(written) << all;
    EXPECT_NE((*written)["window_title"].get<std::string>().find("LibreOffice Writer"), std::string::npos)
        << written->dump();
    EXPECT_TRUE(near(*written, click_x, click_y, 5, 40)) << written->dump();
    if (!merged) {
      EXPECT_EQ((*written)["action_type"], "type");
      EXPECT_NE((*written)["title"], "在「」中输入") << written->dump();
    }
  }

  const fs::path out = dir_.path() / "out";
  fs::create_directories(out);
  const std::string exported = (out / "guide.md").string();
  EXPECT_EQ(again.invoke("export_recording", {{"id", id}, {"format", "markdown"}, {"outputPath", exported}})["path"],
            exported);
  EXPECT_TRUE(again.end_with(SIGTERM, 60s)) << again.transcript();
  EXPECT_TRUE(fs::exists(exported)) << again.transcript();
  browser.stop();
  EXPECT_GE(files_named(home_, "sarvik.db.bak"), 1);
  EXPECT_FALSE(files_holding(home_, kFormFields[1].text).empty()) << "the database was not found under " << home_;
  EXPECT_EQ(files_holding(home_, kPasswordField.text), std::vector<std::string>{});
  EXPECT_EQ(files_holding(out, kPasswordField.text), std::vector<std::string>{});
  EXPECT_EQ(app_.transcript().find(kPasswordField.text), std::string::npos);
  EXPECT_EQ(again.transcript().find(kPasswordField.text), std::string::npos);
}

// Writer started before the recording and never moved, as a user finds it
// on the desktop: a click into the page, a line typed, a click lower down,
// another line. Each typing step sits at the click before it (or at its
// line), never at the middle of the screen.
TEST_F(LibreOfficeRecording, WriterStartedBeforeTheRecordingTypesAtEachClick) {
  SARVIK_NEEDS("libreoffice-writer", "python3-uno");
  ASSERT_TRUE(testing::write_office_profile_without_tips(dir_.path() / "office" / "profile" / "user"));
  const std::string pipe = "sarvik_test_" + std::to_string(::getpid());
  ASSERT_TRUE(start_office("writer", "gtk3", {testing::office_accept_argument(pipe)}));
  std::string window;
  ASSERT_TRUE(eventually(
      [&] {
        window = testing::command_output(
            "xdotool search --onlyvisible --name ' - LibreOffice Writer$' 2>/dev/null | head -1");
        return !window.empty();
      },
      240s, app_))
      << "no Writer window";
  ASSERT_TRUE(eventually([&] { return office_exposed(); }, 120s, app_))
      << "Writer never came onto the accessibility bus";
  // The first key that shows says Writer takes keys; the probe is cleared.
  ASSERT_TRUE(eventually(
      [&] {
        xdotool("windowactivate --sync " + window + " type x");
        return eventually([&] { return !testing::office_document_text(pipe).value_or("").empty(); }, 10s, app_);
      },
      180s, app_))
      << "Writer never showed a key typed into it";
  xdotool("key ctrl+a Delete");
  ASSERT_TRUE(eventually([&] { return testing::office_document_text(pipe) == ""; }, 60s, app_))
      << "Writer kept the probe";

  const auto [window_x, window_y] = window_origin(window);
  struct Line {
    int x, y;
    const char* text;
  };
  // Away from the screen's middle (640, 400) in both directions; the
  // second below the first line's text, where the keys still go.
  const Line lines[] = {{window_x + 300, window_y + 250, "First line here"},
                        {window_x + 560, window_y + 560, "Second line below"}};
  const std::string id = start_recording(app_);
  ASSERT_FALSE(id.empty());
  int presses = 0;
  for (const Line& line : lines) {
    xdotool("mousemove " + std::to_string(line.x) + " " + std::to_string(line.y) + " click 1");
    ++presses;
    ASSERT_TRUE(eventually([&] { return count_of(app_.transcript(), "[BG] mouse up") >= presses; }, 60s, app_));
    xdotool(std::string("type --delay 80 '") + line.text + "'");
    ASSERT_TRUE(eventually(
        [&] { return testing::office_document_text(pipe).value_or("").find(line.text) != std::string::npos; }, 60s,
        app_))
        << "Writer never showed " << line.text;
  }
  ASSERT_TRUE(eventually([&] { return count_of(app_.transcript(), "idle flush") >= 1; }, 60s, app_));
  const json::Value steps = finish(id);
  ASSERT_TRUE(steps.is_array());
  std::string all;
  for (const auto& s : steps) all += s.dump() + "\n";
  for (const Line& line : lines) {
    SCOPED_TRACE(line.text);
    const json::Value* found = nullptr;
    for (const auto& s : steps)
      if (s["description"].is_string() && s["description"].get<std::string>().ends_with(line.text)) found = &s;
    ASSERT_TRUE(found) << all;
    EXPECT_LE(std::abs((*found)["y"].get<int>() - line.y), 40) << all;
    EXPECT_LE(std::abs((*found)["x"].get<int>() - line.x), 40) << all;
  }
  office_.stop();
  app_.end_with(SIGTERM, 60s);
}

}  // namespace
}  // namespace sarvik
