/*
 * Forwards time and waiting to the steady clock and the standard library, through one stateless
 * object that callers share.
 */
#include "atlassian/wait_clock.h"

#include <thread>

namespace tarnbeck::atlassian {
namespace {

class SystemWaitClock final : public WaitClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration span) const override { std::this_thread::sleep_for(span); }
  void wait_until(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                  time_point deadline) const override {
    wake.wait_until(lock, deadline);
  }
};

}  // namespace

std::shared_ptr<const WaitClock> system_wait_clock() {
  // Built once, on the first call; later calls copy the same pointer.
  static const auto clock = std::make_shared<const SystemWaitClock>();
  return clock;
}

}  // namespace tarnbeck::atlassian
