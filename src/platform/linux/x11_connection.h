#pragma once
// One X11 display connection behind a lock. Xlib calls on a display must not
// overlap, and each capability keeps its own connection so a slow capture
// does not hold up window queries.

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace sarvik::platform::x11 {

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

class X11Connection {
 public:
  // `display_name` absent: $DISPLAY.
  explicit X11Connection(std::optional<std::string> display_name);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  class Locked {
   public:
    Display* display() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }
    Window root() const { return DefaultRootWindow(display_); }
    // X errors are reported asynchronously; these let a caller check whether
    // the requests since `clear_error` failed.
    void clear_error() const;
    bool failed_since_clear() const;

   private:
    friend class X11Connection;
    Locked(std::unique_lock<std::mutex> lock, Display* display, X11Connection* owner)
        : lock_(std::move(lock)), display_(display), owner_(owner) {}
    std::unique_lock<std::mutex> lock_;
    Display* display_;
    X11Connection* owner_;
  };

  // Opens the display on first use, and again after a failed open.
  Locked lock();

  Atom atom(Display* display, const char* name);

  // Called by the process-wide error handler.
  static void note_error(Display* display, int code);

 private:
  std::optional<std::string> display_name_;
  std::mutex mutex_;
  Display* display_ = nullptr;
  std::atomic<int> last_error_{0};
};

}  // namespace sarvik::platform::x11
