#pragma once
// The real window on a display: a frameless GTK window holding one web view
// that shows the page from the bridge. Every GTK call runs on the thread
// that called `run`; the window operations and dialogs the page asks for
// from bridge threads are handed over to that thread.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/bridge_server.h"
#include "app/shell/plugin_services.h"
#include "app/shell/window_state.h"
#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::window {

// The window shows the page from this origin, whatever port the bridge has:
// the page's local storage belongs to its origin, so a port taken by another
// program or another user's instance leaves the stored preferences in place.
// The web view hands every request of this scheme to the bridge.
inline constexpr const char* kPageScheme = "sarvik-app";
inline constexpr const char* kPageOrigin = "sarvik-app://localhost";

struct DesktopWindowOptions {
  // Where the web view keeps the page's local storage between runs.
  std::filesystem::path data_dir;
  // The origins older versions showed the page from ("http://127.0.0.1:14520"):
  // what their local storage holds goes to the page's origin once, at the
  // first `load_page`; a later origin's value wins over an earlier one's, and
  // none replaces a value the page's origin already holds.
  std::vector<std::string> earlier_origins;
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

  // Shows the bridge's page from `kPageOrigin`: each request of the page goes
  // to `bridge` ("http://127.0.0.1:<port>") with `token`, and its Origin with
  // it; of the calls, `reads` and `polled` may go out on a kept connection
  // (shell::may_share_connection), every other one on a connection of its own.
  // With `answer_polled`, the page's script message "sarvikPoll" carrying a
  // call of `polled` is answered by it in this process, with no request to
  // the bridge (the page polls every 2 s while the window is open); the
  // answer may come on any thread, and is handed to the page on the window's.
  void load_page(const std::string& bridge, const std::string& token, shell::ResendableCommands reads = {},
                 shell::PolledCommands polled = {}, shell::InvokeHandler answer_polled = {});

  // Runs `script` in the page and gives its value as JSON (a promise is
  // waited for); fails when the page throws, or after `limit`. For the test
  // mode: what the page does in the engine the user has.
  Result<std::string> evaluate(const std::string& script, std::chrono::milliseconds limit);

  // Runs the window until it is closed or `keep_running` answers false. It is
  // asked at the start and whenever one of `wake_fds` turns readable (a fd it
  // leaves readable while answering true is read empty), never on a timer;
  // without wake fds every 250 ms.
  void run(const std::function<bool()>& keep_running, const std::vector<int>& wake_fds = {});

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
