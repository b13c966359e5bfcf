#include "app/shell/window_state.h"

namespace sarvik::shell {

json::OrderedValue to_json(const WindowSnapshot& w) {
  json::OrderedValue out;
  out["visible"] = w.visible;
  out["focused"] = w.focused;
  out["minimized"] = w.minimized;
  out["maximized"] = w.maximized;
  out["fullscreen"] = w.fullscreen;
  out["closed"] = w.closed;
  out["title"] = w.title;
  out["width"] = w.width;
  out["height"] = w.height;
  return out;
}

WindowSnapshot HeadlessWindow::state() {
  std::lock_guard<std::mutex> held(mutex_);
  return window_;
}

void HeadlessWindow::minimize() {
  std::lock_guard<std::mutex> held(mutex_);
  window_.minimized = true;
  window_.focused = false;
}

void HeadlessWindow::unminimize() {
  std::lock_guard<std::mutex> held(mutex_);
  window_.minimized = false;
}

void HeadlessWindow::show() {
  std::lock_guard<std::mutex> held(mutex_);
  window_.visible = true;
}

void HeadlessWindow::set_focus() {
  std::lock_guard<std::mutex> held(mutex_);
  // A minimized or hidden window cannot hold the keyboard focus.
  if (!window_.minimized && window_.visible && !window_.closed) window_.focused = true;
}

void HeadlessWindow::toggle_maximize() {
  std::lock_guard<std::mutex> held(mutex_);
  window_.maximized = !window_.maximized;
}

void HeadlessWindow::set_fullscreen(bool on) {
  std::lock_guard<std::mutex> held(mutex_);
  window_.fullscreen = on;
}

void HeadlessWindow::close() {
  std::function<void()> on_close;
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (window_.closed) return;
    window_.closed = true;
    window_.visible = false;
    window_.focused = false;
    on_close = std::move(on_close_);
  }
  if (on_close) on_close();
}

}  // namespace sarvik::shell
