#pragma once
// Sign-in links (sarvik://auth?token=...): from a later launch of the
// program, from the running instance's own start, or from the test mode.
// A link becomes a sign-in record that is kept for get_pending_deep_link,
// sent to the page as "deep-link-auth", and the window comes forward.

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/deep_link/auth.h"
#include "app/shell/window_state.h"
#include "core/app_events.h"

namespace sarvik::shell {

inline constexpr const char* kDeepLinkArgPrefix = "--sarvik-deeplink=";
inline constexpr const char* kDeepLinkEnv = "SARVIK_DEEPLINK_URL";
inline constexpr const char* kDeepLinkEvent = "deep-link-auth";

// The record of an acceptable link, or nothing.
std::optional<app::DeepLinkAuth> parse_deep_link_url(const std::string& text);

class DeepLinks {
 public:
  // `env_link` is the value SARVIK_DEEPLINK_URL had at start; it is
  // delivered at most once, to the first later launch that carries no link.
  DeepLinks(AppEvents& events, WindowControl& window, std::optional<std::string> env_link, std::ostream& out);

  // Before this, records are sent but not kept.
  void set_pending(app::PendingDeepLink* pending);

  // The links of one notice: each is logged (without token values) until one
  // gives a record, which is delivered; then the window is focused.
  void handle_deep_link_url(const std::vector<std::string>& urls);

  // A later launch: its arguments (program path first), then the start-up
  // link if still unused; the window is focused in every case.
  void on_second_instance(const std::vector<std::string>& args, const std::string& cwd);

 private:
  void deliver(const app::DeepLinkAuth& auth);

  AppEvents& events_;
  WindowControl& window_;
  std::ostream& out_;
  std::mutex mutex_;
  app::PendingDeepLink* pending_ = nullptr;
  std::optional<std::string> env_link_;
};

}  // namespace sarvik::shell
