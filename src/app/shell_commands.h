#pragma once
// Bodies of the small commands the shell owns itself.

#include <atomic>
#include <optional>
#include <string>

#include "app/deep_link/auth.h"
#include "core/result.h"

namespace sarvik::app {

inline constexpr const char* kReplayRefusalText = "当前版本不包含自动化功能（非自动化构建）";

// Passes the page's line to the debug log unchanged.
Result<void> voice_dbg_log(const std::string& message);

// Raises the scan-cancel flag; neither waits for a scan nor checks one runs.
// The command table owns the flag and hands it to every scan it starts, each
// of which lowers it when it starts and reads it before each image, so a
// cancel stops every scan running at that moment.
Result<void> cancel_scan_redact(std::atomic<bool>& scan_cancel);

// Automatic replay is not in this build: its commands read their arguments
// like any other and then always refuse.
Result<void> refuse_replay();

Result<std::optional<DeepLinkAuth>> get_pending_deep_link(PendingDeepLink& state);

}  // namespace sarvik::app
