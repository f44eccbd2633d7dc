#include "app/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>

namespace tarnbeck::app {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to ten seconds; the pool changes size on its own threads.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(TaskRuntime, GrowsWhileEveryWorkerIsBusy) {
  TaskRuntime runtime;
  constexpr int kTasks = 8;
  std::latch all_running(kTasks);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn([&all_running, released] {
      all_running.count_down();
      released.wait();
    });
  }
  // A quick task still runs while all the long ones block.
  std::promise<void> quick;
  runtime.spawn([&quick] { quick.set_value(); });
  EXPECT_EQ(quick.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(all_running.try_wait() || eventually([&] { return all_running.try_wait(); }));
  release.set_value();
}

TEST(TaskRuntime, ReusesIdleWorkersAndRetiresThemLater) {
  TaskRuntime runtime(50ms);
  std::atomic<int> done = 0;
  for (int i = 0; i < 20; ++i) {
    runtime.spawn([&done] { ++done; });
    ASSERT_TRUE(eventually([&] { return done == i + 1; }));
  }
  // One at a time: the same worker serves them all.
  EXPECT_LE(runtime.worker_count(), 2u);
  EXPECT_TRUE(eventually([&] { return runtime.worker_count() == 0; }));
  // A retired pool starts again on demand.
  runtime.spawn([&done] { ++done; });
  EXPECT_TRUE(eventually([&] { return done == 21; }));
}

TEST(TaskRuntime, SurvivesThrowingTasksAndDrainsTheQueueOnDestruction) {
  std::atomic<int> done = 0;
  {
    TaskRuntime runtime;
    runtime.spawn([] { throw std::runtime_error("x"); });
    for (int i = 0; i < 50; ++i) runtime.spawn([&done] { ++done; });
  }
  EXPECT_EQ(done, 50);
}

}  // namespace
}  // namespace tarnbeck::app
