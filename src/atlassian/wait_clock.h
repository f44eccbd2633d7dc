#pragma once
// Time as the sign-in waits pass it. The system clock sleeps and blocks; tests pass a clock whose
// time jumps ahead by every sleep and wait, so the five-minute return of a browser and the
// fifteen-minute life of a device code run in an instant.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tarnbeck::atlassian {

class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;

  virtual ~WaitClock() = default;
  [[nodiscard]] virtual time_point now() const = 0;
  virtual void sleep_for(duration span) const = 0;
  // Releases `lock` until `wake` is signalled or `deadline` passes, then holds it again. May
  // return early: callers test their condition and the time again.
  virtual void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                          time_point deadline) const = 0;
};

// The steady clock, real sleeps and real waits.
[[nodiscard]] std::shared_ptr<const WaitClock> system_wait_clock();

}  // namespace tarnbeck::atlassian
