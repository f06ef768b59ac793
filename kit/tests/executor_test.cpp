#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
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
      20,
      [](int in) {
        return std::pair{in + 22, std::this_thread::get_id()};
      },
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

TEST(Executor, EachTurnRunsOnlyWhatWasReadyWhenItBegan) {
  TestApp t;
  App& app = t.app();
  int runs = 0;
  bool timer_ran = false;
  std::vector<Task> tasks;
  std::function<void(App&)> respawn = [&](App& a) {
    if (++runs < 1000) tasks.push_back(a.spawn(respawn));
  };
  tasks.push_back(app.spawn(respawn));
  Task due = app.timer(Duration(0), [&](App&) { timer_ran = true; });
  EXPECT_EQ(app.next_tick(), app.now());
  EXPECT_TRUE(app.tick());
  EXPECT_EQ(runs, 1);  // the respawned task waits for the next turn
  EXPECT_TRUE(timer_ran);
  EXPECT_TRUE(app.tick());
  EXPECT_EQ(runs, 2);
  t.run_until_parked();
  EXPECT_EQ(runs, 1000);
  EXPECT_FALSE(app.tick());
  Task later = app.timer(Duration(250), [](App&) {});
  EXPECT_EQ(app.next_tick(), app.now() + Duration(250));
}

TEST(MainLoop, RunSleepsUntilWorkIsPostedAndEndsOnQuit) {
  TestApp t;
  auto post = t.app().main_thread_poster();
  std::vector<std::string> log;
  std::thread poster([&] {
    post([&](App& app) {
      log.push_back("posted");
      app.spawn([&](App& a) {
           log.push_back("spawned");
           a.quit();
         })
          .detach();
    });
  });
  t.app().run();
  poster.join();
  EXPECT_EQ(log, (std::vector<std::string>{"posted", "spawned"}));
  EXPECT_TRUE(t.platform().quit_requested());
}

struct Shared {
  int value = 0;
};
struct Doubler {
  int operator()(int x) const { return 2 * x; }
};
struct TakesEntity {
  int operator()(Entity<Shared>) const { return 0; }
};
struct MakesEntity {
  std::optional<Entity<Shared>> operator()(int) const { return std::nullopt; }
};
struct Ignore {
  template <typename R>
  void operator()(R&&, App&) const {}
};
template <typename In, typename Work>
concept spawnable = requires(App& app, In in, Work work) {
  app.spawn_background(std::move(in), work, Ignore{});
};
using Capturing = decltype([n = 1](int x) { return x + n; });

// Work for the pool sees its input only: it cannot capture, and entity handles cannot reach it
// through its input or come back in its result.
static_assert(spawnable<int, Doubler>);
static_assert(!spawnable<int, Capturing>);
static_assert(!spawnable<Entity<Shared>, TakesEntity>);
static_assert(!spawnable<std::vector<WeakEntity<Shared>>, Doubler>);
static_assert(!spawnable<int, MakesEntity>);

TEST(Executor, BackgroundResultsReachTheirEntityThroughAWeakHandle) {
  TestApp t;
  App& app = t.app();
  auto kept = app.new_entity<Shared>([](Context<Shared>&) { return Shared{}; });
  auto dropped = std::make_unique<Entity<Shared>>(
      app.new_entity<Shared>([](Context<Shared>&) { return Shared{}; }));
  std::thread::id released_on;
  app.update(*dropped, [&](Shared&, Context<Shared>& cx) {
    cx.on_release([&](Shared&, App&) { released_on = std::this_thread::get_id(); });
  });
  std::vector<Task> tasks;
  for (auto* e : {&kept, dropped.get()})
    app.update(*e, [&](Shared&, Context<Shared>& cx) {
      tasks.push_back(cx.spawn_background(21, Doubler{}, [](Shared& s, int r, Context<Shared>& cx) {
        s.value = r;
        cx.notify();
      }));
    });
  dropped.reset();  // the continuation holds it weakly: released here, on this thread
  EXPECT_EQ(released_on, std::this_thread::get_id());
  t.run_until_parked();
  EXPECT_EQ(app.read(kept).value, 42);
  EXPECT_EQ(app.entity_count(), 1u);
}

TEST(Executor, AnExceptionOfBackgroundWorkSurfacesOnTheMainThread) {
  TestApp t;
  Task task = t.app().spawn_background(
      [] {
        throw std::runtime_error("disk gone");
        return 0;
      },
      Ignore{});
  EXPECT_THROW(t.run_until_parked(), std::runtime_error);
  EXPECT_FALSE(t.app().in_update());
}

// A job that sends nothing back is not waited for by those waiting for the pool's results,
// and the pool still runs it, and what is queued behind it, before it stops.
TEST(Executor, UnawaitedJobsAreLeftOutOfWaitsButRunBeforeThePoolStops) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> ran{0};
  {
    BackgroundExecutor pool(1);
    pool.run_unawaited([&] {
      gate.wait();
      ++ran;
    });
    pool.run_unawaited([&] { ++ran; });
    EXPECT_EQ(pool.in_flight(), 0u);
    // An awaited job behind them counts until it has run.
    pool.run([&] { ++ran; });
    EXPECT_EQ(pool.in_flight(), 1u);
    release.set_value();
    pool.wait_idle();
    EXPECT_EQ(pool.in_flight(), 0u);
  }
  EXPECT_EQ(ran, 3);

  // The App's own wait returns while an unawaited job is still running.
  std::promise<void> later;
  std::shared_future<void> held = later.get_future().share();
  std::atomic<bool> done{false};
  {
    TestApp t;
    t.app().background_pool().run_unawaited([&] {
      held.wait();
      done = true;
    });
    t.run_until_parked();
    EXPECT_FALSE(done);
    later.set_value();
  }
  EXPECT_TRUE(done);
}

// Long enough that only a job that never runs hits it: turns a deadlock into a failure.
constexpr auto kNeverMind = std::chrono::seconds(30);

// The deadlock a second lane exists for: every pool thread runs a job that waits for a prompt
// job, which must still begin. The same holds for a job that waits for work its lane is full
// with, as long as it takes over the parts no one has begun.
TEST(PromptLane, AJobRunsWhileEveryPoolThreadWaitsForIt) {
  BackgroundExecutor pool(2, 1);
  std::atomic<int> answered{0}, busy{0};
  for (int i = 0; i < 2; ++i) {
    pool.run([&] {
      // Both pool threads are taken before either asks.
      ++busy;
      while (busy < 2) std::this_thread::yield();
      auto answer = std::make_shared<std::promise<void>>();
      auto got = answer->get_future();
      EXPECT_TRUE(pool.run_prompt([answer] { answer->set_value(); }));
      if (got.wait_for(kNeverMind) == std::future_status::ready) ++answered;
    });
  }
  pool.wait_idle();
  EXPECT_EQ(answered, 2) << "a prompt job waited behind the pool's jobs";

  // The lane's one thread is busy: a pool job shares its parts out to the lane and walks them
  // itself, waiting only for a part a lane job has taken.
  std::promise<void> release;
  pool.run_prompt([gate = release.get_future().share()] { gate.wait(); });
  struct Parts {
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    void walk() {
      while (next++ < 8) ++done;
    }
  };
  auto parts = std::make_shared<Parts>();
  std::promise<int> walked;
  pool.run([&, parts] {
    for (int i = 0; i < 3; ++i) pool.run_prompt([parts] { parts->walk(); });
    parts->walk();
    walked.set_value(parts->done);
  });
  auto result = walked.get_future();
  ASSERT_EQ(result.wait_for(kNeverMind), std::future_status::ready);
  EXPECT_EQ(result.get(), 8);
  release.set_value();
}

// Past its threads the lane queues, and begins the next job as soon as one of them is free.
TEST(PromptLane, RunsAtMostItsThreadsAtOnceAndQueuesTheRest) {
  BackgroundExecutor pool(1, 2);
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::atomic<int> running{0}, most{0}, ran{0};
  for (int i = 0; i < 3; ++i) {
    pool.run_prompt([&, gate] {
      int now = ++running;
      for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
      }
      gate.wait();
      --running;
      ++ran;
    });
  }
  while (running < 2) std::this_thread::yield();
  EXPECT_EQ(pool.in_flight(), 3u);
  release.set_value();
  pool.wait_idle();
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(most, 2);
}

// wait_idle (and so run_until_parked) waits for prompt jobs as for the pool's: a result a
// prompt job posts to the main thread is there once the App is parked.
TEST(PromptLane, WaitIdleWaitsForBothLanesButNotForUnawaitedJobs) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::promise<void> unawaited_release;
  {
    BackgroundExecutor pool(2);
    std::atomic<bool> prompt_done{false}, pool_done{false};
    pool.run_unawaited([held = unawaited_release.get_future().share()] { held.wait(); });
    pool.run_prompt([&, gate] {
      gate.wait();
      prompt_done = true;
    });
    pool.run([&, gate] {
      gate.wait();
      pool_done = true;
    });
    EXPECT_EQ(pool.in_flight(), 2u);
    release.set_value();
    pool.wait_idle();
    EXPECT_TRUE(prompt_done);
    EXPECT_TRUE(pool_done);
    EXPECT_EQ(pool.in_flight(), 0u);
    unawaited_release.set_value();
  }

  TestApp t;
  auto post = t.app().main_thread_poster();
  int value = 0;
  t.app().background_pool().run_prompt([post, &value] { post([&value](App&) { value = 9; }); });
  t.run_until_parked();
  EXPECT_EQ(value, 9);
}

// Stopping runs what either lane holds, also what jobs queue on the other lane while it stops.
TEST(PromptLane, StoppingDrainsBothLanesAndWhatTheirJobsQueue) {
  std::atomic<int> ran{0};
  std::promise<void> release;
  {
    BackgroundExecutor pool(1, 1);
    std::shared_future<void> gate = release.get_future().share();
    pool.run([gate] { gate.wait(); });
    pool.run_prompt([gate] { gate.wait(); });
    for (int i = 0; i < 3; ++i) {
      pool.run([&] { ++ran; });
      pool.run_prompt([&] { ++ran; });
    }
    // A chain across the lanes, each link queued by the one before.
    pool.run([&] {
      ++ran;
      pool.run_prompt([&] {
        ++ran;
        pool.run([&] {
          ++ran;
          pool.run_unawaited([&] { ++ran; });
        });
      });
    });
    release.set_value();
  }
  EXPECT_EQ(ran, 3 * 2 + 4);
}

TEST(ThreadsDeathTest, EntitiesAndTheAppAbortWhenUsedOffTheMainThread) {
#ifdef NDEBUG
  GTEST_SKIP() << "checked in debug builds only";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void(App&, const Entity<Shared>&)> misuse;
  };
  Case cases[] = {
      {"copy a handle", [](App&, const Entity<Shared>& e) { Entity<Shared> copy = e; }},
      {"upgrade a weak handle",
       [](App&, const Entity<Shared>& e) { (void)WeakEntity<Shared>(e.slot()).upgrade(); }},
      {"read", [](App& app, const Entity<Shared>& e) { (void)app.read(e).value; }},
      {"update",
       [](App& app, const Entity<Shared>& e) { app.update(e, [](Shared&, Context<Shared>&) {}); }},
      {"notify", [](App& app, const Entity<Shared>& e) { app.notify(e.id()); }},
      {"spawn", [](App& app, const Entity<Shared>&) { app.spawn([](App&) {}).detach(); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          TestApp t;
          auto e = t.app().new_entity<Shared>([](Context<Shared>&) { return Shared{}; });
          std::thread([&] { c.misuse(t.app(), e); }).join();
        },
        "off the main thread");
  }
}

}  // namespace
}  // namespace kit
