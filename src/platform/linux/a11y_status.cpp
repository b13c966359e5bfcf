#include "platform/linux/a11y_status.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/logs.h"

namespace sarvik::platform::atspi {

namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kProperty = "IsEnabled";
// A launcher that does not answer must not hold up the start of a recording.
constexpr int kCallTimeoutMs = 1000;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
struct VariantUnref {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
struct CharsFree {
  void operator()(gchar* p) const { g_free(p); }
};
using Connection = std::unique_ptr<GDBusConnection, GObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// The session bus's address from the environment or the user's runtime
// folder. Never found otherwise: a search beyond these may launch a bus of
// its own that outlives the program.
std::optional<std::string> session_bus_address() {
  const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // "disabled:" is how the program runs without a session bus.
  if (env && *env) {
    if (std::string_view(env) == "disabled:") return std::nullopt;
    return std::string(env);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
  std::error_code ec;
  if (!std::filesystem::is_socket(socket, ec)) return std::nullopt;
  std::unique_ptr<gchar, CharsFree> escaped(g_dbus_address_escape_value(socket.c_str()));
  return "unix:path=" + std::string(escaped.get());
}

// A connection of its own rather than the process's shared one, which the
// window's toolkit dispatches on its main context.
Connection session_connection() {
  const auto address = session_bus_address();
  if (!address) return nullptr;
  GError* raw = nullptr;
  Connection connection(
      g_dbus_connection_new_for_address_sync(address->c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &raw));
  ErrorPtr error(raw);
  if (!connection) return nullptr;
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

// One call to the launcher's properties; never starts a launcher that is not
// running, which would outlive the program.
Variant call_properties(const char* method, GVariant* parameters, const GVariantType* reply_type) {
  Connection connection = session_connection();
  if (!connection) {
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GError* raw = nullptr;
  Variant reply(g_dbus_connection_call_sync(connection.get(), kBusName, kBusPath, "org.freedesktop.DBus.Properties",
                                            method, parameters, reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                            kCallTimeoutMs, nullptr, &raw));
  ErrorPtr error(raw);
  if (error) debug_log(std::string("[a11y] ") + method + " " + kProperty + ": " + error->message);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  return reply;
}

}  // namespace

std::optional<bool> read_session_a11y_enabled() {
  Variant reply = call_properties("Get", g_variant_new("(ss)", kStatusInterface, kProperty), G_VARIANT_TYPE("(v)"));
  if (!reply) return std::nullopt;
  GVariant* boxed = nullptr;
  g_variant_get(reply.get(), "(v)", &boxed);
  Variant value(boxed);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

bool write_session_a11y_enabled(bool on) {
  return call_properties("Set", g_variant_new("(ssv)", kStatusInterface, kProperty, g_variant_new_boolean(on)),
                         nullptr) != nullptr;
}

}  // namespace sarvik::platform::atspi
