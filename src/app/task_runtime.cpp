#include "app/task_runtime.h"

#include <system_error>
#include <utility>

namespace tarnbeck::app {

TaskRuntime::TaskRuntime(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

TaskRuntime::~TaskRuntime() {
  std::list<std::jthread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    workers.splice(workers.end(), workers_);
    workers.splice(workers.end(), retired_);
  }
  wake_.notify_all();
  // jthread joins on destruction; the workers drain the queue before they leave.
  workers.clear();
}

TaskRuntime& TaskRuntime::global() {
  static TaskRuntime* runtime = new TaskRuntime();
  return *runtime;
}

void TaskRuntime::spawn(Task task) {
  std::unique_lock lock(mutex_);
  reap_retired(lock);
  queue_.push_back(std::move(task));
  // Every queued task needs a waiting worker of its own; otherwise start one.
  if (queue_.size() <= waiting_) {
    wake_.notify_one();
    return;
  }
  workers_.emplace_back();
  auto self = std::prev(workers_.end());
  try {
    *self = std::jthread([this, self] {
      work();
      std::lock_guard retire(mutex_);
      if (!stopping_) retired_.splice(retired_.end(), workers_, self);
    });
  } catch (const std::system_error&) {
    workers_.erase(self);
    // Out of threads: a busy worker will take the task when it is free. With none at all, run
    // it here rather than leave its call unanswered.
    if (workers_.empty()) {
      Task orphan = std::move(queue_.back());
      queue_.pop_back();
      lock.unlock();
      try {
        orphan();
      } catch (...) {
      }
    }
  }
}

std::size_t TaskRuntime::worker_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void TaskRuntime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) return;
      ++waiting_;
      const bool woken = wake_.wait_for(lock, idle_timeout_,
                                        [this] { return !queue_.empty() || stopping_; });
      --waiting_;
      if (!woken) return;  // idle long enough: retire
      continue;
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // release what the task holds before waiting again
    lock.lock();
  }
}

void TaskRuntime::reap_retired(std::unique_lock<std::mutex>& lock) {
  if (retired_.empty()) return;
  std::list<std::jthread> finished;
  finished.swap(retired_);
  lock.unlock();
  finished.clear();  // these threads have left work(); joining them is immediate
  lock.lock();
}

}  // namespace tarnbeck::app
