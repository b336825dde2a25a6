#include "tokmill/csrc/thread-pool.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace tokmill {
namespace {

TEST(ThreadPoolTest, StartsWorkersAndStopsIdle) {
  for (const int32_t n : {0, 1, 4}) {
    ThreadPool pool(n);  // destroyed idle at the end of each round: must join, not hang
    EXPECT_EQ(pool.NumThreads(), n);
  }
}

TEST(ThreadPoolTest, RunsTasksOnItsWorkers) {
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::atomic<int> count{0};
  {
    ThreadPool pool(3);
    for (int i = 0; i < 200; ++i) {
      pool.Enqueue([&] {
        ++count;
        std::lock_guard<std::mutex> lock(mutex);
        ids.insert(std::this_thread::get_id());
      });
    }
  }
  EXPECT_EQ(count, 200);
  EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
  EXPECT_LE(ids.size(), 3u);
}

// The destructor sets the stop flag while the only worker is busy and tasks wait in the
// queue: they still run, first in first out, before the worker leaves.
TEST(ThreadPoolTest, QueuedTasksRunInOrderBeforeStop) {
  std::vector<int> order;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread releaser;
  {
    ThreadPool pool(1);
    pool.Enqueue([&order, released] {
      released.wait();
      order.push_back(0);
    });
    for (int i = 1; i <= 5; ++i) pool.Enqueue([&order, i] { order.push_back(i); });
    releaser = std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release.set_value();
    });
  }
  releaser.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
}  // namespace tokmill
