#include <gtest/gtest.h>

#include <thread>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

TEST(Executor, TimersFireInOrderOnTheVirtualClockAndDroppedTasksAreCancelled) {
  TestApp t;
  App& app = t.app();
  std::vector<std::string> log;
  Task a = app.timer(Duration(300), [&](App&) { log.push_back("300"); });
  Task b = app.timer(Duration(100), [&](App&) { log.push_back("100"); });
  Task c = app.timer(Duration(200), [&](App&) { log.push_back("200 (dropped)"); });
  app.timer(Duration(250), [&](App&) { log.push_back("250 (detached)"); }).detach();
  c = Task();  // dropping the handle cancels
  t.advance(Duration(99));
  EXPECT_TRUE(log.empty());
  t.advance(Duration(1));
  EXPECT_EQ(log, std::vector<std::string>{"100"});
  EXPECT_TRUE(b.is_finished());
  EXPECT_FALSE(a.is_finished());
  t.advance(Duration(1000));
  EXPECT_EQ(log, (std::vector<std::string>{"100", "250 (detached)", "300"}));
}

TEST(Executor, TimersScheduledByTimersRunWithinOneAdvance) {
  TestApp t;
  App& app = t.app();
  int steps = 0;
  Task current;
  std::function<void(App&)> step = [&](App& a) {
    if (++steps < 10) current = a.timer(Duration(16), step);
  };
  current = app.timer(Duration(16), step);
  t.advance(Duration(16 * 10));
  EXPECT_EQ(steps, 10);
}

TEST(Executor, BackgroundResultsReturnToTheMainThreadUnlessTheTaskWasDropped) {
  TestApp t;
  App& app = t.app();
  auto main_id = std::this_thread::get_id();
  std::thread::id work_thread, done_thread;
  int result = 0;
  Task kept = app.spawn_background(
      20, [](int in) { return std::pair{in + 22, std::this_thread::get_id()}; },
      [&](std::pair<int, std::thread::id> r, App&) {
        done_thread = std::this_thread::get_id();
        std::tie(result, work_thread) = r;
      });
  bool dropped_ran = false;
  {
    Task dropped = app.spawn_background([] { return 1; }, [&](int, App&) { dropped_ran = true; });
  }
  t.run_until_parked();
  EXPECT_EQ(result, 42);
  EXPECT_NE(work_thread, main_id);
  EXPECT_EQ(done_thread, main_id);
  EXPECT_FALSE(dropped_ran);
}

TEST(Executor, PostingFromAnotherThreadRunsOnTheMainThread) {
  TestApp t;
  auto post = t.app().main_thread_poster();
  int value = 0;
  std::thread([&] { post([&](App&) { value = 5; }); }).join();
  EXPECT_EQ(value, 0);
  t.run_until_parked();
  EXPECT_EQ(value, 5);
}

}  // namespace
}  // namespace kit
