#include "fake_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace sarvik::testing {

bool set_wm_properties(const std::string& display, const std::vector<std::uint64_t>& stacking, std::uint64_t active) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  std::vector<unsigned long> list(stacking.begin(), stacking.end());
  const unsigned long active_id = active;
  XChangeProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
  XChangeProperty(d, root, XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&active_id), 1);
  XCloseDisplay(d);
  return true;
}

void clear_wm_properties(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST_STACKING", False));
  XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False));
  XCloseDisplay(d);
}

bool window_manager_announced(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, rest = 0;
  unsigned char* data = nullptr;
  bool announced = false;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &count, &rest, &data) == Success &&
      data && format == 32 && count == 1) {
    XWindowAttributes attrs;
    announced = XGetWindowAttributes(d, Window(reinterpret_cast<unsigned long*>(data)[0]), &attrs) != 0;
  }
  if (data) XFree(data);
  XCloseDisplay(d);
  return announced;
}

bool set_input_focus(const std::string& display, std::uint64_t window, int pointer_x, int pointer_y) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  const Window root = DefaultRootWindow(d);
  XWarpPointer(d, None, root, 0, 0, 0, 0, pointer_x, pointer_y);
  XSetInputFocus(d, window == 0 ? PointerRoot : Window(window), RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

bool fake_keycodes(const std::string& display, const std::vector<std::pair<unsigned, bool>>& keys) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  const bool ok = XTestQueryExtension(d, &event, &error, &major, &minor);
  for (const auto& [keycode, down] : keys)
    if (ok) XTestFakeKeyEvent(d, keycode, down ? True : False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

}  // namespace sarvik::testing
