#pragma once
// Windows for the running program's simulated world, so a browser test sees
// applications in the target-window list without a desktop.

#include <string_view>

#include "core/result.h"
#include "platform/sim/sim_platform.h"

namespace sarvik::platform {

// Names the variable the loader reads on the simulated platform.
inline constexpr const char* kSimWindowsEnv = "SARVIK_SIM_WINDOWS";

// A JSON array of {"title", "exe"} (the executable's path): each becomes a
// visible top-level window of a process of its own, in the order given.
Result<void> add_sim_windows_from_json(SimPlatform& sim, std::string_view json_text);

}  // namespace sarvik::platform
