// A read waited for where it is needed: run on the pool when a thread is free, by the thread that
// needs it when none has begun it, and never at all when nothing needed it before it was dropped.

#include "src/ui/main_window/pending_read.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace ulvane::ui::main_window {
namespace {

TEST(PendingRead, ABusyPoolNeitherDelaysTheReadNorRunsOneNoLongerWanted) {
  kit::BackgroundExecutor pool(1);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  pool.run([gate] { gate.wait(); });  // the pool's one thread reads something else

  std::atomic<int> runs{0};
  auto counted = [&runs] {
    ++runs;
    return std::this_thread::get_id();
  };
  auto needed = PendingRead<std::thread::id>::start(pool, counted);
  auto copy = needed;
  EXPECT_EQ(needed.get(), std::this_thread::get_id()) << "waited for the busy pool";
  EXPECT_EQ(copy.get(), std::this_thread::get_id());
  {
    auto dropped = PendingRead<std::thread::id>::start(pool, counted);
  }
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(runs, 1) << "the dropped read ran, or the needed one ran twice";

  // With a thread free, the pool reads it.
  auto on_pool = PendingRead<std::thread::id>::start(pool, counted);
  pool.wait_idle();
  EXPECT_NE(on_pool.get(), std::this_thread::get_id());
  EXPECT_EQ(runs, 2);
}

// Begun at once beside a pool that is busy, a read tells who waits on it when it is there; a
// read dropped before it began tells no one.
TEST(PendingRead, AReadBegunAtOnceCallsBackOnceItIsThere) {
  kit::BackgroundExecutor pool(1);
  std::promise<void> busy;
  pool.run([done = busy.get_future().share()] { done.wait(); });

  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  auto read = PendingRead<int>::start_now(pool, [gate] {
    gate.wait();
    return 7;
  });
  EXPECT_FALSE(read.ready());
  std::promise<void> called;
  read.when_ready([&called] { called.set_value(); });
  release.set_value();
  ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the read waited behind the pool's job";
  EXPECT_TRUE(read.ready());
  EXPECT_EQ(read.get(), 7);
  bool at_once = false;
  read.when_ready([&at_once] { at_once = true; });
  EXPECT_TRUE(at_once) << "a read already there calls back at once";

  bool told = false;
  {
    auto dropped = PendingRead<int>::start(pool, [] { return 1; });
    dropped.when_ready([&told] { told = true; });
  }
  busy.set_value();
  pool.wait_idle();
  EXPECT_FALSE(told);
}

}  // namespace
}  // namespace ulvane::ui::main_window
