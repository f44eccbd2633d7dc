#pragma once
// A value that is only read or changed under its own lock.

#include <mutex>
#include <optional>
#include <utility>

namespace tarnbeck::atlassian {

template <class T>
struct Locked {
  mutable std::mutex mutex;
  T value{};
};

// Takes the slot's value out, leaving it empty.
template <class T>
std::optional<T> take(Locked<std::optional<T>>& slot) {
  std::lock_guard lock(slot.mutex);
  return std::exchange(slot.value, std::nullopt);
}

}  // namespace tarnbeck::atlassian
