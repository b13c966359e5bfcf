#include "platform/linux/a11y_status.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/logs.h"
#include "platform/linux/gio_bus.h"

namespace sarvik::platform::atspi {

namespace {

constexpr const char* kBusName = "org.a11y.Bus";
constexpr const char* kBusPath = "/org/a11y/bus";
constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kProperty = "IsEnabled";
// A launcher that does not answer must not hold up the start of a recording.
constexpr int kCallTimeoutMs = 1000;

using gio::ErrorPtr;
using gio::session_bus_address;
using gio::Variant;
using Connection = gio::ConnectionPtr;

// A connection of its own rather than the process's shared one, which the
// window's toolkit dispatches on its main context.
Connection session_connection() {
  const auto address = session_bus_address();
  if (!address) return nullptr;
  return gio::connect_to_bus(*address);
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
