#pragma once
// What the tests of real applications ask the desktop: whether a password
// field is on the accessibility bus, which files hold a text, and the input,
// windows and recording they drive through xdotool and the program.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "x11/program_run.h"

namespace sarvik::testing {

// ATSPI_ROLE_PASSWORD_TEXT.
inline constexpr guint32 kPasswordTextRole = 40;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

inline Connection connect_to(const std::string& address) {
  GError* error = nullptr;
  Connection c(
      g_dbus_connection_new_for_address_sync(address.c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error));
  if (error) g_error_free(error);
  if (c) g_dbus_connection_set_exit_on_close(c.get(), FALSE);
  return c;
}

inline Variant call(GDBusConnection* c, const std::string& dest, const std::string& path, const char* iface,
                    const char* method, GVariant* args, const char* reply) {
  GError* error = nullptr;
  Variant v(g_dbus_connection_call_sync(c, dest.c_str(), path.c_str(), iface, method, args, G_VARIANT_TYPE(reply),
                                        G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error));
  if (error) g_error_free(error);
  return v;
}

// Whether any application on the accessibility bus shows a password field.
// It asks for children and roles only, which switch nothing on in the
// applications: whatever it finds, the program made visible.
inline bool password_field_exposed(const std::string& session_address) {
  Connection session = connect_to(session_address);
  if (!session) return false;
  Variant address = call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
  if (!address) return false;
  const gchar* a11y_address = nullptr;
  g_variant_get(address.get(), "(&s)", &a11y_address);
  Connection bus = connect_to(a11y_address);
  if (!bus) return false;
  std::deque<std::pair<std::string, std::string>> queue{{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}};
  for (int budget = 3000; !queue.empty() && budget > 0; --budget) {
    auto [name, path] = std::move(queue.front());
    queue.pop_front();
    if (Variant role = call(bus.get(), name, path, "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)")) {
      guint32 r = 0;
      g_variant_get(role.get(), "(u)", &r);
      if (r == kPasswordTextRole) return true;
    }
    Variant children = call(bus.get(), name, path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
    if (!children) continue;
    GVariantIter* iter = nullptr;
    g_variant_get(children.get(), "(a(so))", &iter);
    const gchar* child_name = nullptr;
    const gchar* child_path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &child_name, &child_path)) queue.emplace_back(child_name, child_path);
    g_variant_iter_free(iter);
  }
  return false;
}

inline bool eventually(const std::function<bool()>& check, std::chrono::seconds limit, ProgramRun& app) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    app.pass_output(std::chrono::milliseconds(300));
  }
  return check();
}

// xdotool on the test's display, its output left out.
inline void xdotool(const std::string& args) {
  const std::string command = "xdotool " + args + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// The first window whose name matches the pattern, moved to the screen's
// corner at 1280x800; empty when none came within `limit`.
inline std::string wait_for_window(const std::string& pattern, std::chrono::seconds limit, ProgramRun& app) {
  std::string window;
  eventually(
      [&] {
        window = command_output("xdotool search --name '" + pattern + "' 2>/dev/null | head -1");
        return !window.empty();
      },
      limit, app);
  if (!window.empty()) xdotool("windowmove --sync " + window + " 0 0 windowsize --sync " + window + " 1280 800");
  return window;
}

// The recording's id once its hooks are in; empty when it did not start.
inline std::string start_recording(ProgramRun& app) {
  const json::Value started = app.invoke("start_recording", {{"recordSelf", false}, {"targetWindow", nullptr}});
  if (!started.is_string() || !app.wait_for_output("[HOOK] hooks installed")) return "";
  return started.get<std::string>();
}

// The command line of a browser as a user starts it, with its home and
// folders in `own`, away from the program's: `browser` and its `args` after
// the variables. Its diagnostics go nowhere: nobody reads its pipes.
inline std::vector<std::string> as_a_user(const std::filesystem::path& own, const std::vector<std::string>& browser) {
  std::vector<std::string> argv{"/bin/sh",
                                "-c",
                                "exec \"$@\" >/dev/null 2>&1",
                                "sh",
                                "/usr/bin/env",
                                "HOME=" + own.string(),
                                "XDG_CONFIG_HOME=" + (own / "config").string(),
                                "XDG_CACHE_HOME=" + (own / "cache").string(),
                                "XDG_DATA_HOME=" + (own / "data").string(),
                                "XDG_STATE_HOME=" + (own / "state").string()};
  argv.insert(argv.end(), browser.begin(), browser.end());
  return argv;
}

// Chromium as a user starts it: no accessibility flag or variable, its
// profile and home in `own`; `args` go last.
inline bool start_chromium(Child& browser, const std::string& chromium, const std::filesystem::path& own,
                           const std::vector<std::string>& args) {
  std::filesystem::create_directories(own / "profile");
  std::vector<std::string> argv =
      as_a_user(own, {chromium, "--user-data-dir=" + (own / "profile").string(), "--no-first-run",
                      "--no-default-browser-check", "--password-store=basic"});
  // The sandbox refuses to start as root.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), args.begin(), args.end());
  return browser.start(argv);
}

// Every regular file under `dir` whose bytes hold `text`.
inline std::vector<std::string> files_holding(const std::filesystem::path& dir, const std::string& text) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (read_file(it->path()).find(text) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

}  // namespace sarvik::testing
