/*
 * Tests the worker pool under many posting threads, after an idle spell, and while it is destroyed
 * with tasks still queued. Atomic counters, promises and a shared pointer's use count show from
 * outside what the workers did.
 */
#include "server/src/cell_manager/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ulv_server::cell_manager {
namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, RunsEveryTaskFromManyPostersAndWakesFromSleep) {
  WorkerPool pool(3, std::chrono::microseconds(50));
  EXPECT_FALSE(pool.running_in_this_thread());

  constexpr int kPosters = 16, kTasks = 2000;
  std::atomic<int> ran{0}, on_pool{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&] {
      for (int i = 0; i < kTasks; ++i) {
        // Move-only tasks are fine.
        pool.post([&, owned = std::make_unique<int>(i)] {
          if (pool.running_in_this_thread()) ++on_pool;
          ++ran;
        });
      }
    });
  }
  for (auto& t : posters) t.join();
  // The deadline turns a lost task into a failed count instead of an endless wait; 16 posters with
  // 2000 tasks each must give 32000.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (ran < kPosters * kTasks && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(ran.load(), kPosters * kTasks);
  EXPECT_EQ(on_pool.load(), kPosters * kTasks);

  // Long idle: every worker sleeps, and one task still wakes one.
  std::this_thread::sleep_for(50ms);
  std::promise<void> woke;
  pool.post([&] { woke.set_value(); });
  EXPECT_EQ(woke.get_future().wait_for(5s), std::future_status::ready);
}

TEST(WorkerPool, GoesAfterItsRunningTaskAndDropsWhatIsQueued) {
  std::atomic<int> later{0};
  std::promise<void> started, release;
  auto released = release.get_future().share();
  auto watched = std::make_shared<int>(0);
  std::thread releaser;
  {
    WorkerPool pool(1, std::chrono::microseconds(0));
    pool.post([&, released] {
      started.set_value();
      released.wait();
    });
    // Until the only worker is known to be blocked, the tasks posted next might run at once
    // instead of queueing.
    started.get_future().wait();
    for (int i = 0; i < 10; ++i) pool.post([&, watched] { ++later; });
    // The pool's destructor waits for the blocked task, so another thread has to release it; the
    // pause makes it likely that destruction has begun by then.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(20ms);
      release.set_value();
    });
  }  // waits for the running task, then stops
  releaser.join();
  // How many queued tasks still ran is left open; only the upper bound is checked.
  EXPECT_LE(later.load(), 10);
  // Queued tasks were destroyed with the pool, releasing what they held.
  EXPECT_EQ(watched.use_count(), 1);
}

}  // namespace
}  // namespace ulv_server::cell_manager
