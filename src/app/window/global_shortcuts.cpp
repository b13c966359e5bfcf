#include "app/window/global_shortcuts.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <thread>
#include <vector>

#include "core/guard.h"

namespace sarvik::window {

namespace {

struct Shortcut {
  const char* name;
  KeySym key;
  const char* event;
};

constexpr Shortcut kShortcuts[] = {
    {"Alt+Shift+S", XK_s, "shortcut-record"},
    {"Alt+Shift+P", XK_p, "shortcut-pause"},
    {"Alt+Shift+E", XK_e, "shortcut-stop"},
};

constexpr unsigned kWanted = Mod1Mask | ShiftMask;
// CapsLock and NumLock do not change which shortcut was pressed.
constexpr unsigned kIgnored[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

int grab_error = 0;
int note_error(Display*, XErrorEvent* e) {
  grab_error = e->error_code;
  return 0;
}

}  // namespace

struct GlobalShortcuts::Impl {
  Display* display = nullptr;
  Emit emit;
  int wake[2] = {-1, -1};
  std::vector<KeyCode> grabbed;
  std::vector<const char*> events;  // beside `grabbed`
  std::array<bool, 256> held{};     // by key code: pressed and not yet released
  std::thread reader;

  void read_events() {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake[0], POLLIN, 0}};
    for (;;) {
      while (XPending(display) > 0) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == KeyRelease) {
          // Where the server cannot hold back auto-repeat, each repeat is a
          // release and a press with the same time stamp: not a new press.
          if (XEventsQueued(display, QueuedAfterReading) > 0) {
            XEvent next;
            XPeekEvent(display, &next);
            if (next.type == KeyPress && next.xkey.keycode == e.xkey.keycode && next.xkey.time == e.xkey.time) {
              XNextEvent(display, &next);
              continue;
            }
          }
          held[e.xkey.keycode] = false;
          continue;
        }
        if (e.type != KeyPress) continue;
        // A key held down repeats its press: only the first one acts.
        if (held[e.xkey.keycode]) continue;
        held[e.xkey.keycode] = true;
        if ((e.xkey.state & ~(LockMask | Mod2Mask)) != kWanted) continue;
        for (std::size_t i = 0; i < grabbed.size(); ++i)
          if (grabbed[i] == e.xkey.keycode) emit(events[i]);
      }
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
    }
  }

  ~Impl() {
    if (reader.joinable()) {
      [[maybe_unused]] auto n = ::write(wake[1], "x", 1);
      reader.join();
    }
    if (display) {
      for (KeyCode code : grabbed)
        for (unsigned extra : kIgnored) XUngrabKey(display, code, kWanted | extra, DefaultRootWindow(display));
      XCloseDisplay(display);
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }
};

std::unique_ptr<GlobalShortcuts> GlobalShortcuts::register_all(Emit emit, std::ostream& errors) {
  auto impl = std::make_unique<Impl>();
  impl->emit = std::move(emit);
  impl->display = XOpenDisplay(nullptr);
  if (!impl->display) {
    for (const auto& s : kShortcuts) errors << "Failed to register " << s.name << ": no X display\n";
    return nullptr;
  }
  Display* d = impl->display;
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(d, True, &detectable);
  const Window root = DefaultRootWindow(d);
  for (const auto& s : kShortcuts) {
    const KeyCode code = XKeysymToKeycode(d, s.key);
    if (code == 0) {
      errors << "Failed to register " << s.name << ": the key is not on this keyboard\n";
      continue;
    }
    XSync(d, False);
    grab_error = 0;
    auto* previous = XSetErrorHandler(note_error);
    for (unsigned extra : kIgnored) XGrabKey(d, code, kWanted | extra, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    XSetErrorHandler(previous);
    if (grab_error != 0) {
      // Release the variants that did succeed, so the key stays whole for its holder.
      for (unsigned extra : kIgnored) XUngrabKey(d, code, kWanted | extra, root);
      XSync(d, False);
      errors << "Failed to register " << s.name << ": "
             << (grab_error == BadAccess ? "the shortcut is already taken by another application"
                                         : "the X server refused the grab")
             << "\n";
      continue;
    }
    impl->grabbed.push_back(code);
    impl->events.push_back(s.event);
  }
  if (::pipe2(impl->wake, O_CLOEXEC) != 0) return nullptr;
  Impl* raw = impl.get();
  impl->reader = spawn_thread("shortcuts", [raw] { raw->read_events(); });
  return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(impl)));
}

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GlobalShortcuts::~GlobalShortcuts() = default;

}  // namespace sarvik::window
