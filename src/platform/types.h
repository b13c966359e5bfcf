#pragma once
// Plain values the platform capabilities hand out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/image.h"

namespace sarvik::platform {

// The monotonic time of input stamps, frame stamps and the time rules. The
// clock has no now() of its own: only the platform `Clock` the program is
// given makes its instants, so a stamp from the steady clock (or any other)
// cannot be compared with one from that `Clock`; the compiler refuses it.
struct MonoClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<MonoClock>;
  static constexpr bool is_steady = true;
};
using MonoTime = MonoClock::time_point;

// A top-level or child window; the X11 window id on Linux.
using WindowId = std::uint64_t;

using ProcessId = std::uint32_t;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

// The program's one rectangle of whole pixels (core/image.h); windows and
// accessible elements give theirs in screen coordinates.
using PixelRect = sarvik::PixelRect;

// A rectangle in screen pixels that may fall between pixels.
struct RectF {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

struct Monitor {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  bool operator==(const Monitor&) const = default;
};

// The program's one picture type (core/image.h).
using Image = sarvik::Image;

}  // namespace sarvik::platform
