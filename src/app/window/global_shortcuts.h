#pragma once
// The three system-wide recording shortcuts on X11: Alt+Shift+S, Alt+Shift+P
// and Alt+Shift+E, grabbed on the root window by physical key. Each press
// becomes a broadcast event; releases and other modifiers give none.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

namespace sarvik::window {

class GlobalShortcuts {
 public:
  using Emit = std::function<void(const std::string& event)>;
  // Registers the three shortcuts, each on its own: one that cannot be had
  // writes "Failed to register <name>: <reason>" to `errors` and the others
  // still work. Without a display every registration fails that way.
  // Must be called before other threads use Xlib's error handler.
  static std::unique_ptr<GlobalShortcuts> register_all(Emit emit, std::ostream& errors);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  struct Impl;

 private:
  explicit GlobalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sarvik::window
