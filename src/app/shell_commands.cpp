#include "app/shell_commands.h"

#include "core/logs.h"

namespace sarvik::app {

Result<void> voice_dbg_log(const std::string& message) {
  // The page's text: a line break in it would start a line of its own that
  // looks like any other part's entry.
  debug_log(one_line(message));
  return {};
}

Result<void> cancel_scan_redact(std::atomic<bool>& scan_cancel) {
  scan_cancel.exchange(true);
  return {};
}

Result<void> refuse_replay() { return error(kReplayRefusalText); }

Result<std::optional<DeepLinkAuth>> get_pending_deep_link(PendingDeepLink& state) { return state.take(); }

}  // namespace sarvik::app
