#include <cstdlib>
#include <string_view>

#include "platform/linux/linux_platform.h"
#include "platform/platform.h"
#include "platform/sim/sim_platform.h"

namespace sarvik::platform {

Platform load_platform() {
  const char* choice = std::getenv("SARVIK_PLATFORM");
  if (choice && std::string_view(choice) == "sim") return SimPlatform().platform();
  return linux_platform(std::nullopt);
}

}  // namespace sarvik::platform
