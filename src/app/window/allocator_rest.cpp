#include "app/window/allocator_rest.h"

#include <dlfcn.h>

#include <cmath>

namespace sarvik::window {

bool let_allocator_rest() {
  // Looked up rather than linked: an engine built without libpas, or one
  // that names it otherwise, runs with its own setting.
  void* found = ::dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds");
  if (!found) return false;
  auto* period_ms = static_cast<double*>(found);
  // A setting of another type or meaning would not read as a plausible
  // period in milliseconds; it is left alone.
  if (!std::isfinite(*period_ms) || *period_ms < 1 || *period_ms > 60'000) return false;
  if (*period_ms < kAllocatorPeriodMs) *period_ms = kAllocatorPeriodMs;
  return true;
}

}  // namespace sarvik::window
