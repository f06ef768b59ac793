// A read waited for where it is needed: run on the pool when a thread is free, by the thread that
// needs it when none has begun it, and never at all when nothing needed it before it was dropped.

#include "src/ui/main_window/pending_read.hpp"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace ulvane::ui::main_window
