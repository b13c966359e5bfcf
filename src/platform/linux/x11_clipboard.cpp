#include "platform/linux/x11_clipboard.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>

#include "core/utf8.h"

namespace sarvik::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// The next event of `type` for `window`, waiting until `deadline`.
bool wait_event(Display* d, Window window, int type, XEvent& out, Clock::time_point deadline) {
  for (;;) {
    if (XCheckTypedWindowEvent(d, window, type, &out)) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    (void)::poll(&p, 1, int(left) + 1);
  }
}

enum class Read { done, missing, too_big, failed };

// Appends the property's bytes to `text` and deletes it, which tells an
// incremental sender to go on.
Read take_property(Display* d, Window window, Atom property, std::string& text, Atom* type_out) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const long room = long((X11Clipboard::kMaxTextBytes - text.size()) / 4 + 1);
  if (XGetWindowProperty(d, window, property, 0, room, True, AnyPropertyType, &type, &format, &count, &after, &data) !=
      Success)
    return Read::failed;
  XPtr<unsigned char> owned(data);
  if (type_out) *type_out = type;
  if (type == None) return Read::missing;
  // Only 8-bit data is text; an INCR announcement is read by the caller.
  if (format == 8 && data) text.append(reinterpret_cast<const char*>(data), count);
  if (after > 0 || text.size() > X11Clipboard::kMaxTextBytes) return Read::too_big;
  return Read::done;
}

}  // namespace

X11Clipboard::X11Clipboard(std::optional<std::string> display_name) : connection_(std::move(display_name)) {}

X11Clipboard::~X11Clipboard() {
  if (window_ == None) return;
  if (auto x = connection_.lock()) XDestroyWindow(x.display(), window_);
}

// Asks the clipboard's owner for `target` into `property` of the program's
// own window, and waits for its answer; false when it refused or gave none.
bool X11Clipboard::convert_clipboard(const X11Connection::Locked& x, Atom target, Atom property,
                                     Clock::time_point deadline) {
  Display* d = x.display();
  if (window_ == None) {
    window_ = XCreateSimpleWindow(d, x.root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
  }
  const Atom clipboard = connection_.atom(d, "CLIPBOARD");
  // Answers to an earlier request that gave up must not pass for this one's.
  XDeleteProperty(d, window_, property);
  XSync(d, True);
  XConvertSelection(d, clipboard, target, property, window_, CurrentTime);
  XFlush(d);
  XEvent event;
  for (;;) {
    if (!wait_event(d, window_, SelectionNotify, event, deadline)) return false;
    if (event.xselection.selection == clipboard) break;
  }
  return event.xselection.property != None;
}

bool X11Clipboard::marked_as_password() {
  auto x = connection_.lock();
  if (!x) return false;
  Display* d = x.display();
  const Atom hint = connection_.atom(d, "x-kde-passwordManagerHint");
  const Atom property = connection_.atom(d, "SARVIK_CLIPBOARD");
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  if (!convert_clipboard(x, connection_.atom(d, "TARGETS"), property, deadline)) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // A list of targets is a few dozen atoms; more is no owner's honest answer.
  constexpr long kMaxTargets = 1024;
  if (XGetWindowProperty(d, window_, property, 0, kMaxTargets, True, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success)
    return false;
  XPtr<unsigned char> owned(data);
  if (format != 32 || !data) return false;
  // Xlib hands 32-bit items as longs.
  const Atom* atoms = reinterpret_cast<const Atom*>(data);
  return std::find(atoms, atoms + count, hint) != atoms + count;
}

std::optional<std::string> X11Clipboard::read_text() {
  auto x = connection_.lock();
  if (!x) return std::nullopt;
  Display* d = x.display();
  const Atom incr = connection_.atom(d, "INCR");
  const Atom property = connection_.atom(d, "SARVIK_CLIPBOARD");
  const auto deadline = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  if (!convert_clipboard(x, connection_.atom(d, "UTF8_STRING"), property, deadline)) return std::nullopt;

  std::string text;
  Atom type = None;
  if (take_property(d, window_, property, text, &type) != Read::done) return std::nullopt;
  if (type == incr) {
    // Large texts come in pieces, each announced by a new value of the
    // property; an empty piece ends them.
    text.clear();
    XEvent event;
    for (;;) {
      if (!wait_event(d, window_, PropertyNotify, event, deadline)) return std::nullopt;
      if (event.xproperty.atom != property || event.xproperty.state != PropertyNewValue) continue;
      const std::size_t before = text.size();
      const Read read = take_property(d, window_, property, text, nullptr);
      // The announcement's own new value may still be queued; its property
      // is gone already.
      if (read == Read::missing) continue;
      if (read != Read::done) return std::nullopt;
      if (text.size() == before) break;
    }
  }
  return utf8::repair(text);
}

}  // namespace sarvik::platform::x11
