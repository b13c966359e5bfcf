#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace sarvik::platform {

// The Linux backend on an X11 display; `display_name` absent means $DISPLAY.
// Capabilities not yet built for Linux answer "not available".
Platform linux_platform(std::optional<std::string> display_name);

}  // namespace sarvik::platform
