#include "app/shell/access_control.h"

#include <algorithm>
#include <initializer_list>

namespace sarvik::shell {

namespace {

constexpr const char* kMain = "main";
constexpr const char* kVoiceCaption = "voice-caption";

void grant(AccessControl& acl, std::string_view group, std::initializer_list<std::string_view> commands,
           const char* window) {
  for (auto command : commands) {
    std::string key = std::string(kPluginPrefix) + std::string(group) + "|" + std::string(command);
    acl.grants[key].push_back(GrantEntry{{window}, {}});
  }
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool entry_matches(const GrantEntry& entry, const AccessRequest& request) {
  return request.own_page && (contains(entry.windows, request.window) || contains(entry.webviews, request.webview));
}

bool any_matches(const std::map<std::string, std::vector<GrantEntry>, std::less<>>& table, std::string_view key,
                 const AccessRequest& request) {
  auto it = table.find(key);
  if (it == table.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const auto& e) { return entry_matches(e, request); });
}

bool pattern_matches(std::string_view pattern, std::string_view url) {
  if (!pattern.empty() && pattern.back() == '*') {
    pattern.remove_suffix(1);
    return url.substr(0, pattern.size()) == pattern;
  }
  return url == pattern;
}

}  // namespace

std::string not_allowed_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }
std::string not_found_text(std::string_view key) { return "Command " + std::string(key) + " not found"; }

AccessControl build_access_control() {
  AccessControl acl;
  grant(acl, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
         "version", "shell_version"},
        kMain);
  grant(acl, "deep-link", {"get_current", "is_registered", "register"}, kMain);
  grant(acl, "dialog", {"message", "open", "save"}, kMain);
  // The message dialog is named by three permissions (message, ask, confirm).
  grant(acl, "dialog", {"message", "message"}, kMain);
  grant(acl, "event", {"emit", "emit_to", "listen", "unlisten"}, kMain);
  grant(acl, "event", {"emit", "emit_to", "listen", "unlisten"}, kVoiceCaption);
  grant(acl, "image", {"from_bytes", "from_path", "new", "rgba", "size"}, kMain);
  grant(acl, "menu",
        {"append",
         "create_default",
         "get",
         "insert",
         "is_checked",
         "is_enabled",
         "items",
         "new",
         "popup",
         "prepend",
         "remove",
         "remove_at",
         "set_accelerator",
         "set_as_app_menu",
         "set_as_help_menu_for_nsapp",
         "set_as_window_menu",
         "set_as_windows_menu_for_nsapp",
         "set_checked",
         "set_enabled",
         "set_icon",
         "set_text",
         "text"},
        kMain);
  grant(acl, "notification",
        {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
         "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
         "register_listener", "remove_active", "request_permission", "show"},
        kMain);
  grant(acl, "opener", {"open_url", "reveal_item_in_dir"}, kMain);
  grant(acl, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}, kMain);
  grant(acl, "resources", {"close"}, kMain);
  grant(acl, "shell", {"open"}, kMain);
  grant(acl, "store",
        {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
         "set", "values"},
        kMain);
  grant(acl, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        kMain);
  grant(acl, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, kMain);
  grant(acl, "window",
        {"activity_name",
         "available_monitors",
         "close",
         "current_monitor",
         "cursor_position",
         "get_all_windows",
         "inner_position",
         "inner_size",
         "internal_toggle_maximize",
         "is_always_on_top",
         "is_closable",
         "is_decorated",
         "is_enabled",
         "is_focused",
         "is_fullscreen",
         "is_maximizable",
         "is_maximized",
         "is_minimizable",
         "is_minimized",
         "is_resizable",
         "is_visible",
         "minimize",
         "monitor_from_point",
         "outer_position",
         "outer_size",
         "primary_monitor",
         "scale_factor",
         "scene_identifier",
         "set_focus",
         "set_fullscreen",
         "show",
         "theme",
         "title",
         "toggle_maximize",
         "unminimize"},
        kMain);
  acl.global_scopes["opener"] = UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return acl;
}

AccessDecision decide_access(const AccessControl& acl, const AccessRequest& request) {
  using Kind = AccessDecision::Kind;
  const std::string_view key = request.key;
  if (key.substr(0, kPluginPrefix.size()) != kPluginPrefix) {
    // Application commands pass unchecked from the application's own pages;
    // from any other origin the bare name is looked up like a plugin key,
    // which no table holds.
    if (request.own_page) return {Kind::app_command, "", std::string(key), ""};
    return {Kind::refused, "", "", not_allowed_text(key)};
  }
  if (any_matches(acl.refusals, key, request)) return {Kind::refused, "", "", not_allowed_text(key)};
  if (!any_matches(acl.grants, key, request)) return {Kind::refused, "", "", not_allowed_text(key)};
  std::string_view rest = key.substr(kPluginPrefix.size());
  const auto bar = rest.find('|');
  return {Kind::plugin, std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1)), ""};
}

bool url_in_scope(const UrlScope& scope, std::string_view url) {
  auto matches = [&](const std::string& p) { return pattern_matches(p, url); };
  return std::any_of(scope.allow.begin(), scope.allow.end(), matches) &&
         std::none_of(scope.deny.begin(), scope.deny.end(), matches);
}

}  // namespace sarvik::shell
