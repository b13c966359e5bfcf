#include <cstdlib>
#include <string_view>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"
#include "platform/system_clock.h"

namespace sarvik::platform {

Platform load_platform() {
  const char* choice = std::getenv("SARVIK_PLATFORM");
  // The program on the simulated world keeps real time: on the fake clock
  // its threads' pauses would not wait, and time rules would not hold.
  if (choice && std::string_view(choice) == "sim") return SimPlatform(std::make_shared<SystemClock>()).platform();
  return linux_platform(std::nullopt);
}

}  // namespace sarvik::platform
