#pragma once
// Time as the recorder sees it. Tests replace it with a fake clock.

#include <chrono>
#include <cstdint>

#include "platform/types.h"

namespace sarvik::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual MonoTime now() = 0;
  // Milliseconds since the Unix epoch by the system clock; 0 before it.
  virtual std::uint64_t unix_ms() = 0;
  virtual void sleep_for(std::chrono::nanoseconds duration) = 0;
};

}  // namespace sarvik::platform
