#pragma once
// Which of the focus changes heard answer "which elements held the focus
// from one instant to another": the accessibility helper keeps its changes
// by this rule, and test fakes answer by it too.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>

#include "platform/types.h"

namespace sarvik::platform {

// `[begin, end)` oldest first, `at(change)` each change's stamp: the change
// in effect at `from` (the last at or before it, when there is one) and
// every later one up to `to`, at most the `max` latest of them.
template <class It, class At>
std::pair<It, It> focus_changes_between(It begin, It end, MonoTime from, MonoTime to, At at, std::size_t max) {
  if (to < from) return {end, end};
  const auto later = [&](MonoTime t, const auto& change) { return t < at(change); };
  It first = std::upper_bound(begin, end, from, later);
  if (first != begin) --first;
  const It last = std::upper_bound(first, end, to, later);
  if (std::size_t(std::distance(first, last)) > max) first = std::prev(last, std::ptrdiff_t(max));
  return {first, last};
}

}  // namespace sarvik::platform
