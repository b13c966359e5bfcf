#include "platform/server_clock.h"

#include <algorithm>
#include <utility>

namespace sarvik::platform {

ServerClock::Stamp ServerClock::stamp(MonoTime now, std::uint32_t server_ms) {
  if (!last_ms_) {
    server_ns_ = std::int64_t(server_ms) * 1'000'000;
  } else {
    // The server's clock wraps every 49.7 days; steps are read as signed, so
    // an event stamped before the last one read goes back.
    server_ns_ += std::int64_t(std::int32_t(server_ms - *last_ms_)) * 1'000'000;
  }
  last_ms_ = server_ms;
  const std::int64_t offset = now.time_since_epoch().count() - server_ns_;
  if (!offset_ || offset < *offset_) offset_ = offset;
  const MonoTime mapped{MonoClock::duration(server_ns_ + *offset_)};
  const MonoTime earliest = now - kMaxBack;
  if (mapped >= earliest) {
    capping_ = false;
    return {mapped, std::nullopt};
  }
  Stamp out{earliest, std::nullopt};
  if (!std::exchange(capping_, true))
    out.note = "server clock: an event stamped " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now - mapped).count()) +
               " ms before it was read is held at " +
               std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kMaxBack).count()) + " ms";
  return out;
}

}  // namespace sarvik::platform
