#pragma once
// The soft limit on open descriptors lowered to a desktop session's usual
// one and then raised as the program raises it at its start, so that what a
// child inherits can be told apart; the limit before is back when dropped.

#include <sys/resource.h>

#include "core/spawn.h"

namespace sarvik::testing {

class RaisedDescriptorLimit {
 public:
  static constexpr rlim_t kUsual = 512;

  RaisedDescriptorLimit() {
    ::getrlimit(RLIMIT_NOFILE, &before_);
    if (before_.rlim_max <= kUsual) return;
    rlimit usual = before_;
    usual.rlim_cur = kUsual;
    raised_ = ::setrlimit(RLIMIT_NOFILE, &usual) == 0;
    raise_descriptor_limit();
  }
  ~RaisedDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &before_); }
  RaisedDescriptorLimit(const RaisedDescriptorLimit&) = delete;
  RaisedDescriptorLimit& operator=(const RaisedDescriptorLimit&) = delete;

  // False where the hard limit leaves no room to raise the soft one.
  bool raised() const { return raised_; }

 private:
  rlimit before_{};
  bool raised_ = false;
};

}  // namespace sarvik::testing
