/*
 * Runs queued tasks on a fixed set of workers that share one mutex-guarded queue and stop flag.
 * Enqueue pushes a task and wakes one worker, WorkerLoop pops and runs tasks with the lock
 * released, and StopAndJoin sets the flag, wakes all workers and joins them.
 */
#include "tokmill/csrc/thread-pool.h"

#include <utility>

namespace tokmill {

ThreadPool::ThreadPool(int32_t num_threads) {
  try {
    for (int32_t i = 0; i < num_threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
  } catch (...) {
    // A thread that could not be started: the ones already running must still be joined.
    StopAndJoin();
    throw;
  }
}

ThreadPool::~ThreadPool() { StopAndJoin(); }

void ThreadPool::Enqueue(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push(std::move(task));
  }
  condition_.notify_one();
}

void ThreadPool::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    condition_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
    // A worker leaves only when stopped and the queue is empty, so tasks queued before the stop
    // still run.
    if (stop_ && tasks_.empty()) return;
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop();
    lock.unlock();
    task();
    lock.lock();
  }
}

void ThreadPool::StopAndJoin() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  condition_.notify_all();
  for (std::thread &worker : workers_) worker.join();
  workers_.clear();
}

}  // namespace tokmill
