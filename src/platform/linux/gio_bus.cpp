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

}  // namespace sarvik::platform::gio
