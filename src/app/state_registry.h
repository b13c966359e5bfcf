#pragma once
// The shared states, one value per type, looked up by type. The shell hands
// them over at setup; commands find them here.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace sarvik::app {

class StateRegistry {
 public:
  // Keeps `state` unless a state of that type is held already; then the held
  // one stays and `state` is dropped. Returns whether `state` was kept.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard<std::mutex> held(mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The held state of type T, or null when none was handed over.
  template <class T>
  T* find() const {
    std::lock_guard<std::mutex> held(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace sarvik::app
