#pragma once
// Managed state: the long-lived services, registered once each and found by their type.

#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

namespace tarnbeck::app {

class StateRegistry {
 public:
  // Registers `value` under its type. A type is registered once; a second registration is
  // refused (false) and leaves the first in place.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == typeid(T)) return false;
    }
    entries_.emplace_back(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    return true;
  }

  // The registered value of type T, or null when none was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry.first == typeid(T)) return std::static_pointer_cast<T>(entry.second);
    }
    return nullptr;
  }

  // Registration order, for checks of the start-up sequence.
  std::vector<std::type_index> registered_types() const {
    std::lock_guard lock(mutex_);
    std::vector<std::type_index> types;
    for (const auto& entry : entries_) types.push_back(entry.first);
    return types;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

}  // namespace tarnbeck::app
