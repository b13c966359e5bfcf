#include "app/shell/session_bus.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>

#include "platform/linux/atspi_helper/bus.h"

namespace sarvik::shell {

bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::error_code ec;
  return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

void stay_off_a_missing_session_bus(std::ostream& log) {
  if (session_bus_present()) return;
  const bool accessibility = platform::atspi::bus_announced(std::nullopt);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBusAddress, 1);
  if (accessibility) return;
  // The web view's processes inherit this too.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  log << "sarvik: no session bus: running without accessibility\n" << std::flush;
}

}  // namespace sarvik::shell
