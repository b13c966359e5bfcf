#include "platform/linux/gio_bus.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace sarvik::platform::gio {

std::optional<std::string> session_bus_address() {
  if (const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS"); env && *env) {
    if (std::string_view(env) == "disabled:") return std::nullopt;
    return std::string(env);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return std::nullopt;
  const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
  std::error_code ec;
  if (!std::filesystem::is_socket(socket, ec)) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.c_str()), &g_free);
  return "unix:path=" + std::string(escaped.get());
}

ConnectionPtr connect_to_bus(const std::string& address, std::string* failure) {
  GError* raw = nullptr;
  ConnectionPtr connection(
      g_dbus_connection_new_for_address_sync(address.c_str(),
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, &raw));
  ErrorPtr error(raw);
  if (!connection) {
    if (failure) *failure = error ? error->message : "no connection";
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  return connection;
}

}  // namespace sarvik::platform::gio
