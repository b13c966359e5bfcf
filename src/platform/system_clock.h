#pragma once
// The real clock and folders, shared by the backends.

#include "platform/clock.h"
#include "platform/services.h"

namespace sarvik::platform {

class SystemClock : public Clock {
 public:
  MonoTime now() override;
  std::uint64_t unix_ms() override;
  void sleep_for(std::chrono::nanoseconds duration) override;
};

class AppPaths : public Paths {
 public:
  std::filesystem::path temp_dir() override;
};

}  // namespace sarvik::platform
