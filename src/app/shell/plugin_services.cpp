#include "app/shell/plugin_services.h"

#include <atomic>

namespace sarvik::shell {

Result<json::OrderedValue> QueuedDialogs::message(const json::Value& args) {
  std::lock_guard<std::mutex> held(mutex_);
  shown_.push_back(args);
  if (answers_.empty()) return json::OrderedValue(false);
  json::OrderedValue answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void QueuedDialogs::push_answer(json::OrderedValue answer) {
  std::lock_guard<std::mutex> held(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<json::Value> QueuedDialogs::shown() {
  std::lock_guard<std::mutex> held(mutex_);
  return shown_;
}

Result<void> OpenerLog::open(const std::string& url) {
  std::lock_guard<std::mutex> held(mutex_);
  entries_.push_back(url);
  return {};
}

std::vector<std::string> OpenerLog::entries() {
  std::lock_guard<std::mutex> held(mutex_);
  return entries_;
}

namespace {

std::string key_of(const std::string& group, const std::string& command) {
  return std::string(kPluginPrefix) + group + "|" + command;
}

Result<std::string> text_arg(const json::Value& args, const char* name) {
  if (!args.is_object() || !args.contains(name) || !args[name].is_string())
    return error(std::string("missing text argument `") + name + "`");
  return args[name].get<std::string>();
}

Result<json::OrderedValue> window_call(WindowControl& window, const std::string& command, const json::Value& args) {
  if (args.is_object() && args.contains("label") && args["label"] != "main")
    return error("window " + json::write(json::OrderedValue(args["label"])) + " not found");
  const WindowSnapshot s = window.state();
  if (command == "is_maximized") return json::OrderedValue(s.maximized);
  if (command == "is_minimized") return json::OrderedValue(s.minimized);
  if (command == "is_visible") return json::OrderedValue(s.visible);
  if (command == "is_focused") return json::OrderedValue(s.focused);
  if (command == "is_fullscreen") return json::OrderedValue(s.fullscreen);
  if (command == "is_decorated" || command == "is_always_on_top") return json::OrderedValue(false);
  if (command == "is_resizable" || command == "is_maximizable" || command == "is_minimizable" ||
      command == "is_closable" || command == "is_enabled")
    return json::OrderedValue(true);
  if (command == "title") return json::OrderedValue(s.title);
  if (command == "inner_size" || command == "outer_size")
    return json::OrderedValue{{"width", s.width}, {"height", s.height}};
  if (command == "scale_factor") return json::OrderedValue(1.0);

  if (command == "minimize")
    window.minimize();
  else if (command == "unminimize")
    window.unminimize();
  else if (command == "show")
    window.show();
  else if (command == "set_focus")
    window.set_focus();
  else if (command == "toggle_maximize" || command == "internal_toggle_maximize")
    window.toggle_maximize();
  else if (command == "close")
    window.close();
  else if (command == "set_fullscreen") {
    if (!args.is_object() || !args.contains("value") || !args["value"].is_boolean())
      return error("missing boolean argument `value`");
    window.set_fullscreen(args["value"].get<bool>());
  } else {
    return error(not_found_text(key_of("window", command)));
  }
  return json::OrderedValue(nullptr);
}

Result<json::OrderedValue> event_call(EventHub& events, const std::string& command, const json::Value& args) {
  // Every event reaches every stream, so listening needs no bookkeeping
  // here: the page filters by name itself. The id lets it unlisten.
  static std::atomic<std::int64_t> next_listener{1};
  if (command == "listen") return json::OrderedValue(next_listener++);
  if (command == "unlisten") return json::OrderedValue(nullptr);
  if (command == "emit" || command == "emit_to") {
    SARVIK_ASSIGN_OR_RETURN(std::string name, text_arg(args, "event"));
    json::OrderedValue payload = args.contains("payload") ? json::OrderedValue(args["payload"]) : nullptr;
    events.emit(name, payload);
    return json::OrderedValue(nullptr);
  }
  return error(not_found_text(key_of("event", command)));
}

}  // namespace

Result<json::OrderedValue> call_plugin(PluginServices& services, const std::string& group, const std::string& command,
                                       const json::Value& args) {
  if (group == "window") return window_call(services.window, command, args);
  if (group == "event") return event_call(services.events, command, args);
  if (group == "dialog" && command == "message") return services.dialogs.message(args);
  if (group == "opener" && command == "open_url") {
    SARVIK_ASSIGN_OR_RETURN(std::string url, text_arg(args, "url"));
    auto scope = services.acl.global_scopes.find("opener");
    if (scope == services.acl.global_scopes.end() || !url_in_scope(scope->second, url))
      return error("Not allowed to open url " + url);
    SARVIK_TRY(services.open_url(url));
    return json::OrderedValue(nullptr);
  }
  if (group == "notification" && command == "notify" && services.notify) {
    // {"options": {"title": ..., "body": ...}}, the body optional.
    const json::Value none = json::Value::object();
    const json::Value& options = args.is_object() && args.contains("options") ? args["options"] : none;
    SARVIK_ASSIGN_OR_RETURN(std::string title, text_arg(options, "title"));
    std::string body;
    if (options.is_object() && options.contains("body") && options["body"].is_string())
      body = options["body"].get<std::string>();
    services.notify(title, body);
    return json::OrderedValue(nullptr);
  }
  return error(not_found_text(key_of(group, command)));
}

}  // namespace sarvik::shell
