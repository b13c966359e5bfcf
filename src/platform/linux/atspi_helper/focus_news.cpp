#include "platform/linux/atspi_helper/focus_news.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/guard.h"
#include "platform/linux/atspi_helper/bus.h"

namespace sarvik::platform::atspi {

namespace {

using namespace std::chrono_literals;

// A note the actor never takes (an event libatspi dropped) is forgotten
// after this long, or once so many newer ones wait: the actor is never
// behind by more than a few requests of a few seconds each.
constexpr auto kNoteAge = 60s;
constexpr std::size_t kMaxNotes = 1024;
// How long the actor waits for the note of an event it was handed first:
// both connections read the same message at the same moment, and the worker
// thread may be a little behind.
constexpr std::chrono::milliseconds kNoteWait = 100ms;
constexpr int kBusCallTimeoutMs = 1000;

constexpr const char* kFocusRule =
    "type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='focused'";

struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() { g_clear_error(&error); }
};

// Where libatspi finds the bus: the environment, the X display, then the
// session bus's launcher.
std::optional<std::string> accessibility_bus_address(const std::optional<std::string>& display_name) {
  if (const char* value = std::getenv("AT_SPI_BUS_ADDRESS"); value && *value) return std::string(value);
  if (auto on_display = bus_address_on_display(display_name)) return on_display;
  const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!session || !*session || std::string_view(session) == "disabled:") return std::nullopt;
  ErrorHolder error;
  GDBusConnection* bus =
      g_dbus_connection_new_for_address_sync(session,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error.error);
  if (!bus) return std::nullopt;
  std::optional<std::string> out;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                kBusCallTimeoutMs, nullptr, &error.error);
  if (reply) {
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    if (address && *address) out = address;
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return out;
}

// Runs on GLib's D-Bus worker thread as each message arrives; passes every
// message on untouched.
GDBusMessage* note_focus_signal(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
  const MonoTime at = mono_now();
  if (std::string_view(g_dbus_message_get_member(message) ? g_dbus_message_get_member(message) : "") != "StateChanged")
    return message;
  GVariant* body = g_dbus_message_get_body(message);
  const char* sender = g_dbus_message_get_sender(message);
  const char* path = g_dbus_message_get_path(message);
  if (!body || !sender || !path || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) < 2)
    return message;
  GVariant* kind = g_variant_get_child_value(body, 0);
  GVariant* detail = g_variant_get_child_value(body, 1);
  if (g_variant_is_of_type(kind, G_VARIANT_TYPE_STRING) && g_variant_is_of_type(detail, G_VARIANT_TYPE_INT32) &&
      std::string_view(g_variant_get_string(kind, nullptr)) == "focused") {
    const bool gained = g_variant_get_int32(detail) != 0;
    run_guarded([&] { (*static_cast<std::shared_ptr<FocusNotes>*>(data))->note({sender, path, gained, at}); });
  }
  g_variant_unref(kind);
  g_variant_unref(detail);
  return message;
}

}  // namespace

MonoTime mono_now() {
  return MonoTime(std::chrono::duration_cast<MonoClock::duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

void FocusNotes::note(Note n) {
  {
    std::lock_guard<std::mutex> held(mutex);
    while (!notes.empty() && (notes.size() >= kMaxNotes || n.at - notes.front().at > kNoteAge)) notes.pop_front();
    notes.push_back(std::move(n));
  }
  noted.notify_all();
}

std::optional<MonoTime> FocusNotes::take(const std::string& sender, const std::string& path, bool gained,
                                         std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> held(mutex);
  std::optional<MonoTime> out;
  const auto find = [&] {
    const auto it = std::find_if(notes.begin(), notes.end(), [&](const Note& n) {
      return n.gained == gained && n.path == path && n.sender == sender;
    });
    if (it == notes.end()) return false;
    out = it->at;
    notes.erase(it);
    return true;
  };
  noted.wait_for(held, wait, find);
  return out;
}

std::optional<MonoTime> FocusNotes::pending_gain(const std::string& sender, const std::string& path,
                                                 std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> held(mutex);
  std::optional<MonoTime> out;
  noted.wait_for(held, wait, [&] {
    const auto it = std::find_if(notes.rbegin(), notes.rend(),
                                 [&](const Note& n) { return n.gained && n.path == path && n.sender == sender; });
    if (it == notes.rend()) return false;
    out = it->at;
    return true;
  });
  return out;
}

FocusNews::FocusNews(const std::optional<std::string>& display_name) {
  const auto address = accessibility_bus_address(display_name);
  if (!address) return;
  ErrorHolder error;
  connection_ =
      g_dbus_connection_new_for_address_sync(address->c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &error.error);
  if (!connection_) return;
  filter_ = g_dbus_connection_add_filter(connection_, note_focus_signal, new std::shared_ptr<FocusNotes>(notes_),
                                         [](gpointer data) { delete static_cast<std::shared_ptr<FocusNotes>*>(data); });
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch",
      g_variant_new("(s)", kFocusRule), nullptr, G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error.error);
  if (reply) {
    g_variant_unref(reply);
    return;
  }
  // Without the rule no note ever comes: the actor stamps each change itself.
  g_dbus_connection_remove_filter(connection_, filter_);
  filter_ = 0;
}

FocusNews::~FocusNews() {
  if (!connection_) return;
  if (filter_) g_dbus_connection_remove_filter(connection_, filter_);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

std::optional<MonoTime> FocusNews::arrival(const std::string& sender, const std::string& path, bool gained) {
  if (!filter_) return std::nullopt;
  return notes_->take(sender, path, gained, kNoteWait);
}

std::optional<MonoTime> FocusNews::pending_gain(const std::string& sender, const std::string& path, bool wait_for_it) {
  if (!filter_) return std::nullopt;
  return notes_->pending_gain(sender, path, wait_for_it ? kNoteWait : std::chrono::milliseconds(0));
}

}  // namespace sarvik::platform::atspi
