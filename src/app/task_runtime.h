#pragma once
// The worker pool that runs every command that is not answered inline. It grows whenever a task
// arrives and every worker is busy, so a long network run or graph walk never keeps a
// cancellation or a quick read waiting; workers idle for a while retire.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace tarnbeck::app {

class TaskRuntime {
 public:
  using Task = std::move_only_function<void()>;

  explicit TaskRuntime(std::chrono::milliseconds idle_timeout = std::chrono::seconds(20));
  // Lets the queued and running tasks finish, then joins every worker.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // The process-wide runtime, created on first use. It is never destroyed: at exit the
  // process must not wait for a git run that is still going.
  static TaskRuntime& global();

  // Queues `task`; nobody waits for it. A task must not let an exception escape (it is caught
  // and dropped so that the worker survives).
  void spawn(Task task);

  std::size_t worker_count() const;

 private:
  void work();
  void reap_retired(std::unique_lock<std::mutex>& lock);

  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::list<std::jthread> workers_;
  std::list<std::jthread> retired_;  // finished workers waiting to be joined
  std::size_t waiting_ = 0;          // workers blocked waiting for a task
  bool stopping_ = false;
};

}  // namespace tarnbeck::app
