// A small X client for the X11 backend tests: opens solid-colour windows with
// the given titles and classes, sets _NET_WM_PID, prints "ready" once all are
// mapped and lives until its standard input closes.
//
// Usage: x11_test_client DISPLAY "x,y,w,h,RRGGBB,class,title" ...

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct WindowSpec {
  int x, y;
  unsigned w, h;
  unsigned long rgb;
  std::string cls, title;
};

WindowSpec parse(const std::string& arg) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t comma = arg.find(',', start);
    parts.push_back(arg.substr(start, comma - start));
    start = comma + 1;
  }
  return WindowSpec{std::stoi(parts[0]),
                    std::stoi(parts[1]),
                    unsigned(std::stoul(parts[2])),
                    unsigned(std::stoul(parts[3])),
                    std::stoul(parts[4], nullptr, 16),
                    parts[5],
                    arg.substr(start)};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(argv[1]);
  if (!d) return 3;
  const Window root = DefaultRootWindow(d);
  const Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
  const unsigned long pid = static_cast<unsigned long>(getpid());
  std::vector<Window> windows;
  for (int i = 2; i < argc; ++i) {
    const WindowSpec s = parse(argv[i]);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = s.rgb;  // TrueColor 24-bit: 0xRRGGBB is the pixel value
    attrs.override_redirect = False;
    attrs.event_mask = StructureNotifyMask;
    const Window w = XCreateWindow(d, root, s.x, s.y, s.w, s.h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWEventMask, &attrs);
    XChangeProperty(d, w, net_wm_name, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(s.title.data()),
                    int(s.title.size()));
    XStoreName(d, w, s.title.c_str());
    XClassHint hint{};
    std::string name = s.cls;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(d, w, &hint);
    XChangeProperty(d, w, net_wm_pid, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid),
                    1);
    XMapWindow(d, w);
    windows.push_back(w);
  }
  for (std::size_t mapped = 0; mapped < windows.size();) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) ++mapped;
  }
  if (!windows.empty()) XSetInputFocus(d, windows.back(), RevertToParent, CurrentTime);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
