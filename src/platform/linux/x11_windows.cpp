#include "platform/linux/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <functional>

#include "core/utf8.h"

namespace sarvik::platform::x11 {

namespace {

struct Property {
  XPtr<unsigned char> data;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
};

// Reads a whole property; absent when the window or the property is missing.
std::optional<Property> read_property(Display* d, Window w, Atom name, Atom type) {
  Atom actual_type = None;
  int actual_format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // 1 << 24 longs: far more than any title or window list.
  if (XGetWindowProperty(d, w, name, 0, 1L << 24, False, type, &actual_type, &actual_format, &count, &remaining,
                         &data) != Success)
    return std::nullopt;
  Property p{XPtr<unsigned char>(data), actual_type, actual_format, count};
  if (actual_type == None || !p.data) return std::nullopt;
  return p;
}

std::vector<Window> window_list_property(Display* d, Window w, Atom name) {
  auto p = read_property(d, w, name, XA_WINDOW);
  if (!p || p->format != 32) return {};
  // Format 32 properties arrive as longs.
  const auto* ids = reinterpret_cast<const unsigned long*>(p->data.get());
  return std::vector<Window>(ids, ids + p->count);
}

std::optional<unsigned long> cardinal_property(Display* d, Window w, Atom name, Atom type) {
  auto p = read_property(d, w, name, type);
  if (!p || p->format != 32 || p->count < 1) return std::nullopt;
  return reinterpret_cast<const unsigned long*>(p->data.get())[0];
}

struct Tree {
  Window parent = None;
  std::vector<Window> children;  // bottom to top
};

std::optional<Tree> query_tree(Display* d, Window w) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &count)) return std::nullopt;
  XPtr<Window> owned(children);
  Tree t;
  t.parent = parent;
  if (children) t.children.assign(children, children + count);
  return t;
}

bool has_property(Display* d, Window w, Atom name) { return read_property(d, w, name, AnyPropertyType).has_value(); }

bool is_viewable(Display* d, Window w) {
  XWindowAttributes attrs;
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

// The client window a top-level window stands for. A window manager frames
// each client and marks the client with WM_STATE; a frame left behind by a
// manager that did not keep EWMH lists holds its client somewhere below.
// Without any manager nothing carries WM_STATE and the top-level window is
// the client itself.
Window client_of(Display* d, Window top, Atom wm_state) {
  if (has_property(d, top, wm_state) || !is_viewable(d, top)) return top;
  std::vector<Window> level{top};
  while (!level.empty()) {
    std::vector<Window> next;
    for (Window w : level) {
      auto tree = query_tree(d, w);
      if (!tree) continue;
      for (Window child : tree->children) {
        if (has_property(d, child, wm_state)) return child;
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return top;
}

// The pid the X server knows for the client that created `w`; absent for a
// client on another machine, or a server without the resource extension.
std::optional<ProcessId> server_client_pid(Display* d, Window w) {
  int event_base = 0, error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec query{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(d, 1, &query, &count, &values) != Success) return std::nullopt;
  std::optional<ProcessId> pid;
  for (long i = 0; i < count && !pid; ++i) {
    if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
    if (const pid_t found = XResGetClientPid(&values[i]); found > 0) pid = ProcessId(found);
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

// Four edge widths (left, right, top, bottom), as both extents properties
// give them; absent when missing or not plausible.
struct Edges {
  std::int64_t left = 0, right = 0, top = 0, bottom = 0;
};

std::optional<Edges> edges_property(Display* d, Window w, Atom name) {
  auto p = read_property(d, w, name, XA_CARDINAL);
  if (!p || p->format != 32 || p->count < 4) return std::nullopt;
  const auto* v = reinterpret_cast<const unsigned long*>(p->data.get());
  // Beyond any real frame or shadow: a property left by something else.
  constexpr unsigned long kMostPlausible = 1u << 12;
  if (v[0] > kMostPlausible || v[1] > kMostPlausible || v[2] > kMostPlausible || v[3] > kMostPlausible)
    return std::nullopt;
  return Edges{std::int64_t(v[0]), std::int64_t(v[1]), std::int64_t(v[2]), std::int64_t(v[3])};
}

}  // namespace

std::optional<PixelRect> visible_rect(X11Connection& connection, Display* d, Window root, Window w, bool outer) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return std::nullopt;
  int root_x = 0, root_y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(d, w, root, 0, 0, &root_x, &root_y, &child)) return std::nullopt;
  std::int64_t left = root_x, top = root_y, right = left + attrs.width, bottom = top + attrs.height;
  if (auto shadow = edges_property(d, w, connection.atom(d, "_GTK_FRAME_EXTENTS"));
      shadow && shadow->left + shadow->right < attrs.width && shadow->top + shadow->bottom < attrs.height) {
    left += shadow->left, right -= shadow->right, top += shadow->top, bottom -= shadow->bottom;
  }
  if (outer) {
    const std::int64_t border = attrs.border_width;
    left -= border, top -= border, right += border, bottom += border;
    // Only a frame the client sits in holds what the extents name; a
    // manager that draws no frame window leaves nothing there to show.
    auto tree = query_tree(d, w);
    if (auto frame = edges_property(d, w, connection.atom(d, "_NET_FRAME_EXTENTS"));
        frame && tree && tree->parent != root && tree->parent != None) {
      left -= frame->left, right += frame->right, top -= frame->top, bottom += frame->bottom;
    }
  }
  return PixelRect{std::int32_t(left), std::int32_t(top), std::int32_t(right - left), std::int32_t(bottom - top)};
}

Window top_level_ancestor(Display* d, Window root, Window w) {
  for (Window current = w;;) {
    auto tree = query_tree(d, current);
    if (!tree || tree->parent == root || tree->parent == None) return current;
    current = tree->parent;
  }
}

X11Windows::X11Windows(std::optional<std::string> display_name) : connection_(std::move(display_name)) {}

std::optional<WindowId> X11Windows::foreground_window() { return foreground(std::nullopt); }

std::optional<WindowId> X11Windows::foreground_window_at(Point point) { return foreground(point); }

std::optional<WindowId> X11Windows::foreground(std::optional<Point> at) {
  auto x = connection_.lock();
  if (!x) return std::nullopt;
  Display* d = x.display();
  const Atom wm_state = connection_.atom(d, "WM_STATE");
  // A click goes to the window under the pointer, whichever window is
  // active: a dialog that takes no focus, a window raised over another
  // application's, a window manager that activates only after the press.
  // A press on the bare root (beside a window, or in the part of a
  // client-side shadow that lets presses through) is no window's, whichever
  // window is active.
  if (at) {
    Window child = None;
    int cx = 0, cy = 0;
    if (!XTranslateCoordinates(d, x.root(), x.root(), at->x, at->y, &cx, &cy, &child) || child == None)
      return std::nullopt;
    return WindowId(client_of(d, child, wm_state));
  }
  if (auto active = cardinal_property(d, x.root(), connection_.atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
      active && *active != None)
    return WindowId(*active);
  // No window manager: the focus window, raised to its top-level ancestor.
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None) return std::nullopt;
  if (focus == PointerRoot || focus == x.root()) {
    // Keys then go to whatever is under the pointer: its top-level window.
    Window child = None;
    if (at) {
      int cx = 0, cy = 0;
      if (!XTranslateCoordinates(d, x.root(), x.root(), at->x, at->y, &cx, &cy, &child)) return std::nullopt;
    } else {
      Window root = None;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned mask = 0;
      if (!XQueryPointer(d, x.root(), &root, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
    }
    if (child == None) return std::nullopt;
    return WindowId(client_of(d, child, wm_state));
  }
  for (Window w = focus;;) {
    auto tree = query_tree(d, w);
    if (!tree) return std::nullopt;
    if (tree->parent == x.root() || tree->parent == None) return WindowId(client_of(d, w, wm_state));
    w = tree->parent;
  }
}

std::optional<std::string> X11Windows::window_title(WindowId window) {
  auto x = connection_.lock();
  if (!x) return std::nullopt;
  Display* d = x.display();
  const Window w = Window(window);
  if (auto p = read_property(d, w, connection_.atom(d, "_NET_WM_NAME"), connection_.atom(d, "UTF8_STRING"));
      p && p->format == 8)
    return utf8::repair(std::string_view(reinterpret_cast<const char*>(p->data.get()), p->count));
  XTextProperty text{};
  if (!XGetWMName(d, w, &text)) {
    // No title property at all: an untitled window, unless the window is gone.
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs)) return std::nullopt;
    return std::string();
  }
  XPtr<unsigned char> owned(text.value);
  char** list = nullptr;
  int count = 0;
  std::string out;
  if (Xutf8TextPropertyToTextList(d, &text, &list, &count) >= Success && list) {
    for (int i = 0; i < count; ++i) out += list[i];
    XFreeStringList(list);
  } else if (text.value) {
    out.assign(reinterpret_cast<const char*>(text.value), text.nitems);
  }
  return utf8::repair(out);
}

std::optional<ProcessId> X11Windows::window_pid(WindowId window) {
  auto x = connection_.lock();
  if (!x) return std::nullopt;
  Display* d = x.display();
  // The server knows which local process opened the connection that made
  // the window. The window's own pid property is only what the program
  // says: a sandboxed one names a pid of its sandbox, many plain X programs
  // none. It serves a client on another machine.
  if (auto pid = server_client_pid(d, Window(window))) return pid;
  auto pid = cardinal_property(d, Window(window), connection_.atom(d, "_NET_WM_PID"), XA_CARDINAL);
  if (pid && *pid != 0) return ProcessId(*pid);
  return std::nullopt;
}

std::vector<WindowId> X11Windows::top_level_windows() {
  auto x = connection_.lock();
  if (!x) return {};
  Display* d = x.display();
  std::vector<Window> bottom_up = window_list_property(d, x.root(), connection_.atom(d, "_NET_CLIENT_LIST_STACKING"));
  if (bottom_up.empty()) {
    // No stacking list: the root's children in stacking order, each as the
    // client window it shows.
    std::vector<Window> stacked;
    if (auto tree = query_tree(d, x.root())) {
      const Atom wm_state = connection_.atom(d, "WM_STATE");
      for (Window w : tree->children) stacked.push_back(client_of(d, w, wm_state));
    }
    // A manager may keep only the plain client list (xfwm4 does while it
    // manages one window): then its clients alone, the manager's own
    // windows being no application's, in the tree's order.
    const std::vector<Window> clients = window_list_property(d, x.root(), connection_.atom(d, "_NET_CLIENT_LIST"));
    if (clients.empty()) {
      bottom_up = std::move(stacked);
    } else {
      for (Window w : clients)
        if (std::find(stacked.begin(), stacked.end(), w) == stacked.end()) bottom_up.push_back(w);
      for (Window w : stacked)
        if (std::find(clients.begin(), clients.end(), w) != clients.end()) bottom_up.push_back(w);
    }
  }
  return std::vector<WindowId>(bottom_up.rbegin(), bottom_up.rend());
}

bool X11Windows::is_visible(WindowId window) {
  auto x = connection_.lock();
  if (!x) return false;
  XWindowAttributes attrs;
  return XGetWindowAttributes(x.display(), Window(window), &attrs) && attrs.map_state == IsViewable;
}

std::optional<PixelRect> X11Windows::geometry(WindowId window, bool with_border) {
  auto x = connection_.lock();
  if (!x) return std::nullopt;
  return visible_rect(connection_, x.display(), x.root(), Window(window), with_border);
}

std::optional<PixelRect> X11Windows::window_rect(WindowId window) { return geometry(window, true); }

std::optional<PixelRect> X11Windows::client_rect(WindowId window) { return geometry(window, false); }

std::optional<WindowId> X11Windows::window_at(Point point) {
  auto x = connection_.lock();
  if (!x) return std::nullopt;
  Display* d = x.display();
  Window current = x.root(), child = None;
  int cx = 0, cy = 0;
  if (!XTranslateCoordinates(d, x.root(), x.root(), point.x, point.y, &cx, &cy, &child) || child == None)
    return std::nullopt;
  // Descend through the mapped children that contain the point.
  while (child != None) {
    current = child;
    if (!XTranslateCoordinates(d, x.root(), current, point.x, point.y, &cx, &cy, &child)) break;
  }
  return WindowId(current);
}

std::optional<WindowId> X11Windows::parent(WindowId window) {
  auto x = connection_.lock();
  if (!x) return std::nullopt;
  auto tree = query_tree(x.display(), Window(window));
  if (!tree || tree->parent == None || tree->parent == x.root()) return std::nullopt;
  return WindowId(tree->parent);
}

std::optional<std::string> X11Windows::class_name(WindowId window) {
  auto x = connection_.lock();
  if (!x) return std::nullopt;
  XClassHint hint{};
  if (!XGetClassHint(x.display(), Window(window), &hint)) return std::nullopt;
  XPtr<char> name(hint.res_name), cls(hint.res_class);
  return utf8::repair(hint.res_class ? hint.res_class : "");
}

std::vector<WindowId> X11Windows::descendants(WindowId window) {
  auto x = connection_.lock();
  if (!x) return {};
  std::vector<WindowId> out;
  std::function<void(Window)> walk = [&](Window w) {
    auto tree = query_tree(x.display(), w);
    if (!tree) return;
    // Topmost child first, like the other window lists.
    for (auto it = tree->children.rbegin(); it != tree->children.rend(); ++it) {
      out.push_back(WindowId(*it));
      walk(*it);
    }
  };
  walk(Window(window));
  return out;
}

}  // namespace sarvik::platform::x11
