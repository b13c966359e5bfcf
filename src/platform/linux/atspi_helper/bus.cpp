#include "platform/linux/atspi_helper/bus.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>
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

std::optional<PixelRect> client_window_at(Point point) {
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  if (!d) return std::nullopt;
  const Atom wm_state = XInternAtom(d.get(), "WM_STATE", True);
  if (wm_state == None) return std::nullopt;
  const Window root = DefaultRootWindow(d.get());
  // Down from the root through the windows under the point, to the first
  // that carries the window manager's state: the application's own window,
  // inside the frame the window manager drew around it.
  Window current = root;
  for (int depth = 0; depth < 16; ++depth) {
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d.get(), root, current, point.x, point.y, &x, &y, &child) || child == None) break;
    current = child;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool managed = XGetWindowProperty(d.get(), current, wm_state, 0, 2, False, AnyPropertyType, &type, &format,
                                            &count, &after, &data) == Success &&
                         type != None;
    if (data) XFree(data);
    if (!managed) continue;
    Window unused_root = None, unused_child = None;
    int gx = 0, gy = 0, ox = 0, oy = 0;
    unsigned int width = 0, height = 0, border = 0, bits = 0;
    if (!XGetGeometry(d.get(), current, &unused_root, &gx, &gy, &width, &height, &border, &bits) ||
        !XTranslateCoordinates(d.get(), current, root, 0, 0, &ox, &oy, &unused_child))
      return std::nullopt;
    return PixelRect{ox, oy, std::int32_t(width), std::int32_t(height)};
  }
  return std::nullopt;
}

}  // namespace sarvik::platform::atspi
