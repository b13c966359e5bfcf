#pragma once
// Opening a web address, a folder or a file with the desktop's default
// handler. The text comes from the page, so only targets that open something
// are handed on: a script or a launcher file would otherwise run.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace sarvik::app {

// Starts argv[0] with the argument vector (no shell) and does not wait for it.
using Spawner = std::function<Result<void>(const std::vector<std::string>& argv)>;

// The real spawner: posix_spawnp, the child reaped on a thread of its own.
Result<void> spawn_detached(const std::vector<std::string>& argv);

// The text xdg-open may be given for `url`, or the reason it may not: an
// http, https, mailto or tel address; an existing folder; an existing regular
// file that is not executable and not a .desktop launcher. Paths come back
// resolved, so a link cannot point somewhere else than what was checked.
Result<std::string> checked_open_target(std::string_view url);

// Answers "打开链接失败: " and the reason on any failure.
Result<void> open_external_url(const std::string& url, const Spawner& spawn);

}  // namespace sarvik::app
