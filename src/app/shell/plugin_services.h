#pragma once
// The shell's built-in commands that the page calls after the access
// decision admitted them: window control, events, the message dialog and
// opening outside addresses.

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/access_control.h"
#include "app/shell/event_hub.h"
#include "app/shell/window_state.h"
#include "core/json_read.h"
#include "core/json_write.h"
#include "core/result.h"

namespace sarvik::shell {

class DialogService {
 public:
  virtual ~DialogService() = default;
  // A message box; answers what the user chose.
  virtual Result<json::OrderedValue> message(const json::Value& args) = 0;
};

// Without a display no one can answer a dialog: queued answers are given in
// order, and after them every question is declined, so nothing destructive
// happens unasked.
class QueuedDialogs : public DialogService {
 public:
  Result<json::OrderedValue> message(const json::Value& args) override;
  void push_answer(json::OrderedValue answer);
  // The arguments of every message shown, oldest first.
  std::vector<json::Value> shown();

 private:
  std::mutex mutex_;
  std::deque<json::OrderedValue> answers_;
  std::vector<json::Value> shown_;
};

// Hands an admitted address to the desktop.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// An opener that only records the addresses (the simulated platform).
class OpenerLog {
 public:
  Result<void> open(const std::string& url);
  std::vector<std::string> entries();

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Shows a desktop notification (title, body).
using DesktopNotifier = std::function<void(const std::string& title, const std::string& body)>;

struct PluginServices {
  const AccessControl& acl;
  WindowControl& window;
  DialogService& dialogs;
  EventHub& events;
  UrlOpener open_url;
  // None: `notification|notify` is not offered.
  DesktopNotifier notify = nullptr;
};

// Runs an admitted plugin command. A command the grant allows but this
// shell does not offer answers "Command <key> not found".
Result<json::OrderedValue> call_plugin(PluginServices& services, const std::string& group, const std::string& command,
                                       const json::Value& args);

}  // namespace sarvik::shell
