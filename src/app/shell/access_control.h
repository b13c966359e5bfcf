#pragma once
// Which of the shell's built-in commands ("plugin:<group>|<command>") the page
// of each window may call. The tables are built once and never change, so
// calls are decided without a lock.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sarvik::shell {

// One grant: the windows (or webviews) whose own pages may call the command.
// No grant admits a page of any other origin.
struct GrantEntry {
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
};

struct UrlScope {
  std::vector<std::string> allow;  // "url" patterns; a trailing "*" stands for the rest
  std::vector<std::string> deny;
};

struct AccessControl {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> grants;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> refusals;
  std::map<std::string, UrlScope, std::less<>> global_scopes;  // by group
};

// The application's grants: window `main` and the unused label `voice-caption`.
AccessControl build_access_control();

struct AccessRequest {
  std::string_view key;
  std::string_view window;
  std::string_view webview;
  bool own_page;  // the page is the application's own front end
};

struct AccessDecision {
  enum class Kind { app_command, plugin, refused };
  Kind kind;
  std::string group;    // plugin only
  std::string command;  // plugin only; the bare name for app_command
  std::string refusal;  // refused only: the text the caller receives
};

AccessDecision decide_access(const AccessControl& acl, const AccessRequest& request);

// Whether `url` matches the allow list and no deny pattern of `scope`.
bool url_in_scope(const UrlScope& scope, std::string_view url);

inline constexpr std::string_view kPluginPrefix = "plugin:";

std::string not_allowed_text(std::string_view key);
std::string not_found_text(std::string_view key);

}  // namespace sarvik::shell
