#pragma once
// Pins the calling thread (and so the threads it starts) to two of the cores
// it may use, for the life of the object, and gives it back its own mask at
// the end.

#include <sched.h>

#include <cerrno>
#include <cstddef>
#include <memory>

namespace sarvik::testing {

class TwoCorePin {
 public:
  TwoCorePin() {
    for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t(1) << 20); cpus *= 2) {
      size_ = CPU_ALLOC_SIZE(cpus);
      own_.reset(CPU_ALLOC(cpus));
      if (!own_) return;
      CPU_ZERO_S(size_, own_.get());
      if (::sched_getaffinity(0, size_, own_.get()) == 0) break;
      const int failed = errno;
      own_.reset();
      if (failed != EINVAL) return;
    }
    if (!own_) return;
    std::unique_ptr<cpu_set_t, Free> two(CPU_ALLOC(size_ * 8));
    if (!two) return;
    CPU_ZERO_S(size_, two.get());
    int taken = 0;
    for (std::size_t cpu = 0; cpu < size_ * 8 && taken < 2; ++cpu)
      if (CPU_ISSET_S(cpu, size_, own_.get())) CPU_SET_S(cpu, size_, two.get()), ++taken;
    pinned_ = taken == 2 && ::sched_setaffinity(0, size_, two.get()) == 0;
  }
  ~TwoCorePin() {
    if (pinned_) ::sched_setaffinity(0, size_, own_.get());
  }
  TwoCorePin(const TwoCorePin&) = delete;
  TwoCorePin& operator=(const TwoCorePin&) = delete;

  bool pinned() const { return pinned_; }

 private:
  struct Free {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
  };
  std::unique_ptr<cpu_set_t, Free> own_;
  std::size_t size_ = 0;
  bool pinned_ = false;
};

}  // namespace sarvik::testing
