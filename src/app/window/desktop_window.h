#pragma once
// The real window on a display: a frameless GTK window holding one web view
// that shows the page from the bridge. Every GTK call runs on the thread
// that called `run`; the window operations and dialogs the page asks for
// from bridge threads are handed over to that thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/plugin_services.h"
#include "app/shell/window_state.h"
#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::window {

struct DesktopWindowOptions {
  // Where the web view keeps the page's local storage between runs.
  std::filesystem::path data_dir;
  // Window events for the page ("window://resized", "window://focus", ...).
  std::function<void(const std::string& name, json::OrderedValue payload)> emit;
  // Addresses the page hands to the system (new-window links, Ctrl or Shift clicks).
  shell::UrlOpener open_url;
};

// A message box of its own, with no window of the program's, for a start
// that failed; returns once it is closed. False when no display opens.
bool show_start_error(const std::string& title, const std::string& text);

// What a page link may hand to the system.
bool is_outside_link(const std::string& url);
// Whether `url` lies on `origin` ("http://127.0.0.1:14520").
bool same_origin(const std::string& url, const std::string& origin);

class DesktopWindow : public shell::WindowControl, public shell::DialogService {
 public:
  // Fails without a display, or when GTK cannot start.
  static Result<std::unique_ptr<DesktopWindow>> open(DesktopWindowOptions options);
  ~DesktopWindow() override;
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Shows `url` in the web view; the page may navigate only on `origin`.
  void load(const std::string& url, const std::string& origin);

  // Runs the window until it is closed or `keep_running` (asked every
  // 100 ms) answers false.
  void run(const std::function<bool()>& keep_running);

  shell::WindowSnapshot state() override;
  void minimize() override;
  void unminimize() override;
  void show() override;
  void set_focus() override;
  void toggle_maximize() override;
  void set_fullscreen(bool on) override;
  void close() override;

  // The message box, shown modal on the window; answers the pressed label.
  Result<json::OrderedValue> message(const json::Value& args) override;

  struct Impl;

 private:
  explicit DesktopWindow(std::unique_ptr<Impl> impl);
  // Runs `task` on the window's thread, unless the window is gone.
  void post(std::function<void()> task);

  std::unique_ptr<Impl> impl_;
};

}  // namespace sarvik::window
