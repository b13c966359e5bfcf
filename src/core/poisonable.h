#pragma once
// A value behind a mutex that refuses further use once a holder has left by an
// exception: the value may be half-changed, so later holders must not trust it.

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "core/result.h"

namespace sarvik {

inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;

    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_at_lock_) owner_->poisoned_ = true;
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Poisonable;
    Guard(Poisonable* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_at_lock_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  Poisonable() = default;
  template <class... Args>
  explicit Poisonable(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  Result<Guard> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_) return error(kPoisonedLockText);
    return Guard(this, std::move(held));
  }

  // Without waiting: none while another holder has it, the poisoned-lock
  // error when a holder failed inside.
  Result<std::optional<Guard>> try_lock() {
    std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
    if (!held.owns_lock()) return std::optional<Guard>();
    if (poisoned_) return error(kPoisonedLockText);
    return std::optional<Guard>(Guard(this, std::move(held)));
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> held(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
  bool poisoned_ = false;
};

}  // namespace sarvik
