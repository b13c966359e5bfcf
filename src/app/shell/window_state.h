#pragma once
// The window operations the page may ask for, and a simulated window that
// answers them without a display (--headless, tests). The X11 window
// implements the same interface.

#include <functional>
#include <mutex>
#include <string>

#include "core/json_write.h"

namespace sarvik::shell {

struct WindowSnapshot {
  bool visible = true;
  bool focused = true;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool closed = false;
  std::string title = "岚栈";
  int width = 1100;  // logical pixels of the page area
  int height = 780;
};

json::OrderedValue to_json(const WindowSnapshot& window);

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual WindowSnapshot state() = 0;
  virtual void minimize() = 0;
  virtual void unminimize() = 0;
  virtual void show() = 0;
  virtual void set_focus() = 0;
  virtual void toggle_maximize() = 0;
  virtual void set_fullscreen(bool on) = 0;
  // Ends the application once the window is gone.
  virtual void close() = 0;
};

class HeadlessWindow : public WindowControl {
 public:
  // `on_close` runs once, when the window is closed.
  explicit HeadlessWindow(std::function<void()> on_close = {}) : on_close_(std::move(on_close)) {}

  WindowSnapshot state() override;
  void minimize() override;
  void unminimize() override;
  void show() override;
  void set_focus() override;
  void toggle_maximize() override;
  void set_fullscreen(bool on) override;
  void close() override;

 private:
  std::mutex mutex_;
  WindowSnapshot window_;
  std::function<void()> on_close_;
};

}  // namespace sarvik::shell
