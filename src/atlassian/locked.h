#pragma once
// A value that is only read or changed under its own lock.

#include <mutex>

namespace tarnbeck::atlassian {

template <class T>
struct Locked {
  mutable std::mutex mutex;
  T value{};
};

}  // namespace tarnbeck::atlassian
