#include "platform/linux/atspi_helper/bus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

namespace sarvik::platform::atspi {

std::optional<std::string> bus_address_on_display(const std::optional<std::string>& display_name) {
  Display* d = XOpenDisplay(display_name ? display_name->c_str() : nullptr);
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  const Atom atom = XInternAtom(d, "AT_SPI_BUS", True);
  if (atom != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 1024, False, XA_STRING, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      if (count > 0 && format == 8) found = std::string(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
  }
  XCloseDisplay(d);
  return found;
}

bool bus_announced(const std::optional<std::string>& display_name) {
  for (const char* name : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* value = std::getenv(name);
    // "disabled:" is how a program without a session bus keeps libraries
    // from starting one.
    if (value && *value && std::string_view(value) != "disabled:") return true;
  }
  return bus_address_on_display(display_name).has_value();
}

}  // namespace sarvik::platform::atspi
