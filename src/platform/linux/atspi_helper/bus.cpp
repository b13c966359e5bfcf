#include "platform/linux/atspi_helper/bus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string_view>

namespace sarvik::platform::atspi {

bool bus_announced(const std::optional<std::string>& display_name) {
  for (const char* name : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* value = std::getenv(name);
    // "disabled:" is how a program without a session bus keeps libraries
    // from starting one.
    if (value && *value && std::string_view(value) != "disabled:") return true;
  }
  Display* d = XOpenDisplay(display_name ? display_name->c_str() : nullptr);
  if (!d) return false;
  bool found = false;
  const Atom atom = XInternAtom(d, "AT_SPI_BUS", True);
  if (atom != None) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, DefaultRootWindow(d), atom, 0, 1024, False, XA_STRING, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
      found = count > 0;
      XFree(data);
    }
  }
  XCloseDisplay(d);
  return found;
}

}  // namespace sarvik::platform::atspi
