#pragma once

#include "platform/linux/x11_connection.h"
#include "platform/windows.h"

namespace sarvik::platform::x11 {

// What the user sees of window `w`, in screen coordinates. A client-side
// decorated window (GTK's, a browser's) keeps an invisible shadow around
// itself and names it in _GTK_FRAME_EXTENTS: that band is left out. With
// `outer`, a client that a window manager reparented into a frame takes the
// frame's title bar and borders it names in _NET_FRAME_EXTENTS, as the
// outer rectangle of a window on other systems holds its title bar.
std::optional<PixelRect> visible_rect(X11Connection& connection, Display* d, Window root, Window w, bool outer);

// The child of the root that holds `w`: a window manager's frame, or `w`.
Window top_level_ancestor(Display* d, Window root, Window w);

// Window queries through the window manager's EWMH properties, falling back
// to the input focus and the window tree when no window manager runs.
class X11Windows : public Windows {
 public:
  explicit X11Windows(std::optional<std::string> display_name);

  std::optional<WindowId> foreground_window() override;
  std::optional<WindowId> foreground_window_at(Point point) override;
  std::optional<std::string> window_title(WindowId window) override;
  std::optional<ProcessId> window_pid(WindowId window) override;
  std::vector<WindowId> top_level_windows() override;
  bool is_visible(WindowId window) override;
  std::optional<PixelRect> window_rect(WindowId window) override;
  std::optional<PixelRect> client_rect(WindowId window) override;
  std::optional<WindowId> window_at(Point point) override;
  std::optional<WindowId> parent(WindowId window) override;
  std::optional<std::string> class_name(WindowId window) override;
  std::vector<WindowId> descendants(WindowId window) override;

 private:
  std::optional<PixelRect> geometry(WindowId window, bool with_border);
  // `at` absent: the pointer's position now.
  std::optional<WindowId> foreground(std::optional<Point> at);
  X11Connection connection_;
};

}  // namespace sarvik::platform::x11
