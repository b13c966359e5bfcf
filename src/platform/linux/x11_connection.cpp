#include "platform/linux/x11_connection.h"

#include <algorithm>
#include <vector>

namespace sarvik::platform::x11 {

namespace {

// Xlib's default error handler ends the process. Ours records errors of our
// own connections and hands every other display's errors to the handler that
// was installed before (a toolkit's, for instance).
std::mutex g_registry_mutex;
std::vector<std::pair<Display*, X11Connection*>> g_connections;
XErrorHandler g_previous_handler = nullptr;
std::once_flag g_install_once;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard<std::mutex> held(g_registry_mutex);
    for (auto& [d, owner] : g_connections) {
      if (d == display) {
        X11Connection::note_error(display, event->error_code);
        return 0;
      }
    }
  }
  if (g_previous_handler) return g_previous_handler(display, event);
  return 0;
}

}  // namespace

X11Connection::X11Connection(std::optional<std::string> display_name) : display_name_(std::move(display_name)) {}

X11Connection::~X11Connection() {
  if (!display_) return;
  {
    std::lock_guard<std::mutex> held(g_registry_mutex);
    std::erase_if(g_connections, [&](auto& entry) { return entry.second == this; });
  }
  XCloseDisplay(display_);
}

void X11Connection::note_error(Display* display, int code) {
  // The registry lock is held by the caller.
  for (auto& [d, owner] : g_connections)
    if (d == display) owner->last_error_.store(code);
}

X11Connection::Locked X11Connection::lock() {
  std::call_once(g_install_once, [] {
    XInitThreads();
    g_previous_handler = XSetErrorHandler(on_x_error);
  });
  std::unique_lock<std::mutex> held(mutex_);
  if (!display_) {
    display_ = XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr);
    if (display_) {
      std::lock_guard<std::mutex> registry(g_registry_mutex);
      g_connections.emplace_back(display_, this);
    }
  }
  return Locked(std::move(held), display_, this);
}

void X11Connection::Locked::clear_error() const {
  XSync(display_, False);
  owner_->last_error_.store(0);
}

bool X11Connection::Locked::failed_since_clear() const {
  XSync(display_, False);
  return owner_->last_error_.load() != 0;
}

Atom X11Connection::atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

}  // namespace sarvik::platform::x11
