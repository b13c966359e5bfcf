// A small X client for the X11 backend tests: opens solid-colour windows with
// the given titles and classes, sets _NET_WM_PID, prints "ready" once all are
// mapped and lives until its standard input closes. It gives the input focus
// to its last window unless --no-focus comes first.
//
// Usage: x11_test_client DISPLAY [--no-focus] "[flags@]x,y,w,h,RRGGBB,class,title" ...
//
// Flags, joined by '+': "bare" sets only WM_NAME (no _NET_WM_NAME and no
// _NET_WM_PID, like plain Xt programs); "framed" puts the window into a frame
// window of its own and marks it with WM_STATE, as a window manager leaves
// its clients; "unmapped" never maps the window; "titled" (with "framed")
// makes the frame 24 pixels taller, a blue title bar above the client, and
// sets _NET_FRAME_EXTENTS as a reparenting window manager does; "shadow"
// draws a dark band of 20 pixels left and right, 10 above and 30 below
// the window's colour and sets _GTK_FRAME_EXTENTS over it, as a
// client-side decorated GTK window does for its shadow, and takes input
// only up to 10 pixels out from its colour, the band beyond passing presses
// to what lies below; "sandboxed" sets _NET_WM_PID to 2, the pid a sandboxed
// program has inside its own pid namespace.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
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
  bool bare = false, framed = false, unmapped = false, titled = false, shadow = false, sandboxed = false;
};

WindowSpec parse(const std::string& text) {
  std::string arg = text, flags;
  if (const std::size_t at = arg.find('@'); at != std::string::npos && arg.find(',') > at) {
    flags = "+" + arg.substr(0, at) + "+";
    arg = arg.substr(at + 1);
  }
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
                    arg.substr(start),
                    flags.find("+bare+") != std::string::npos,
                    flags.find("+framed+") != std::string::npos,
                    flags.find("+unmapped+") != std::string::npos,
                    flags.find("+titled+") != std::string::npos,
                    flags.find("+shadow+") != std::string::npos,
                    flags.find("+sandboxed+") != std::string::npos};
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
  const Atom wm_state = XInternAtom(d, "WM_STATE", False);
  const Atom net_frame_extents = XInternAtom(d, "_NET_FRAME_EXTENTS", False);
  const Atom gtk_frame_extents = XInternAtom(d, "_GTK_FRAME_EXTENTS", False);
  constexpr unsigned kTitleBar = 24;
  constexpr unsigned long kTitleColour = 0x3366cc, kShadowColour = 0x303030;
  const unsigned long shadow_extents[4] = {20, 20, 10, 30};  // left, right, top, bottom
  const unsigned long pid = static_cast<unsigned long>(getpid());
  bool focus = true;
  std::vector<Window> windows;
  std::size_t to_map = 0;
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--no-focus") {
      focus = false;
      continue;
    }
    const WindowSpec s = parse(argv[i]);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = s.rgb;  // TrueColor 24-bit: 0xRRGGBB is the pixel value
    attrs.override_redirect = False;
    attrs.event_mask = StructureNotifyMask;
    Window parent = root;
    int x = s.x, y = s.y;
    if (s.framed) {
      const unsigned top = s.titled ? kTitleBar : 0;
      XSetWindowAttributes frame = attrs;
      if (s.titled) frame.background_pixel = kTitleColour;
      parent = XCreateWindow(d, root, s.x, s.y, s.w, s.h + top, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &frame);
      x = 0;
      y = int(top);
    }
    if (s.shadow) attrs.background_pixel = kShadowColour;
    const Window w = XCreateWindow(d, parent, x, y, s.w, s.h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWEventMask, &attrs);
    if (s.shadow) {
      // The window's own colour inside the band, as a child window: the
      // test client draws nothing itself.
      XSetWindowAttributes inner{};
      inner.background_pixel = s.rgb;
      const Window body = XCreateWindow(d, w, int(shadow_extents[0]), int(shadow_extents[2]),
                                        s.w - unsigned(shadow_extents[0] + shadow_extents[1]),
                                        s.h - unsigned(shadow_extents[2] + shadow_extents[3]), 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWBackPixel, &inner);
      XMapWindow(d, body);
      XChangeProperty(d, w, gtk_frame_extents, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(shadow_extents), 4);
      XRectangle input{short(shadow_extents[0] - 10), short(shadow_extents[2] - 10),
                       static_cast<unsigned short>(s.w - shadow_extents[0] - shadow_extents[1] + 20),
                       static_cast<unsigned short>(s.h - shadow_extents[2] - shadow_extents[3] + 20)};
      XShapeCombineRectangles(d, w, ShapeInput, 0, 0, &input, 1, ShapeSet, Unsorted);
    }
    if (s.titled) {
      const unsigned long extents[4] = {0, 0, kTitleBar, 0};
      XChangeProperty(d, w, net_frame_extents, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(extents), 4);
    }
    if (!s.bare)
      XChangeProperty(d, w, net_wm_name, utf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(s.title.data()), int(s.title.size()));
    XStoreName(d, w, s.title.c_str());
    XClassHint hint{};
    std::string name = s.cls;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(d, w, &hint);
    const unsigned long inner_pid = 2;
    if (!s.bare)
      XChangeProperty(d, w, net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(s.sandboxed ? &inner_pid : &pid), 1);
    if (s.framed) {
      const unsigned long state[2] = {NormalState, None};
      XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
    }
    if (!s.unmapped) {
      XMapWindow(d, w);
      if (s.framed) XMapWindow(d, parent);
      to_map += s.framed ? 2 : 1;
    }
    windows.push_back(w);
  }
  for (std::size_t mapped = 0; mapped < to_map;) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.type == MapNotify) ++mapped;
  }
  if (focus && !windows.empty()) XSetInputFocus(d, windows.back(), RevertToParent, CurrentTime);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  XCloseDisplay(d);
  return 0;
}
