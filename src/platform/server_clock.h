#pragma once
// The display server stamps each input event with its own millisecond
// clock as it happens; the hooks get to the event later, much later on a
// busy machine, and what the user's applications did meanwhile (a field
// that took the focus) must not look as if it came first. The least
// difference seen between the two clocks maps a server stamp onto the
// platform clock: an event read at once shows the true offset, a late one is
// moved back to when it happened. Never more than kMaxBack: a server on
// another machine whose clock runs apart from ours can't move a stamp far.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/types.h"

namespace sarvik::platform {

class ServerClock {
 public:
  static constexpr MonoClock::duration kMaxBack = std::chrono::seconds(2);

  struct Stamp {
    MonoTime at;
    // A line for the log when the cap began to bind with this event (said
    // once until a stamp is mapped without it again).
    std::optional<std::string> note;
  };

  // The instant of the event the server stamped `server_ms`, read at `now`.
  Stamp stamp(MonoTime now, std::uint32_t server_ms);

 private:
  std::optional<std::uint32_t> last_ms_;
  std::int64_t server_ns_ = 0;
  std::optional<std::int64_t> offset_;
  bool capping_ = false;
};

}  // namespace sarvik::platform
