// A fixed pool of worker threads that run queued tasks in first-in first-out order. The
// BPE encoder owns one; the pool stops and joins its workers when it is destroyed, after
// running every task still queued.
#ifndef TOKMILL_CSRC_THREAD_POOL_H_
#define TOKMILL_CSRC_THREAD_POOL_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace tokmill {

class ThreadPool {
 public:
  // Starts `num_threads` workers (none when it is 0 or negative).
  explicit ThreadPool(int32_t num_threads);
  // Sets the stop flag, wakes every worker and joins them in order; tasks still queued
  // are run before the workers leave.
  ~ThreadPool();

  ThreadPool(const ThreadPool &) = delete;
  ThreadPool &operator=(const ThreadPool &) = delete;

  // Queues a task for the next free worker. A task must not throw.
  void Enqueue(std::function<void()> task);

  int32_t NumThreads() const { return static_cast<int32_t>(workers_.size()); }

 private:
  void WorkerLoop();
  void StopAndJoin();

  std::vector<std::thread> workers_;
  std::queue<std::function<void()>> tasks_;
  std::mutex mutex_;
  std::condition_variable condition_;
  bool stop_ = false;
};

}  // namespace tokmill

#endif  // TOKMILL_CSRC_THREAD_POOL_H_
