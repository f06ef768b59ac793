/*
 * Exercises App's entity store without a real screen: building, updating, notifying, emitting and
 * releasing entities, then throwing from callbacks. In the common path new_entity builds a value,
 * update lends it out together with a Context, and the effects queued through that Context run
 * once the outermost update has returned. Results are collected in locals captured by reference,
 * and subscriptions are kept in locals too, since dropping one ends delivery. The death tests at
 * the end cover misuse that aborts the process.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kit/headless/test_app.hpp"

namespace kit {
namespace {

struct Counter {
  int value = 0;
};
struct Changed {
  int to;
};

TEST(Entities, UpdateNotifyObserveAndEmitRunAfterTheOutermostUpdate) {
  TestApp t;
  App& app = t.app();
  auto counter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  std::vector<std::string> log;
  auto obs = app.observe(
      counter, [&](App& a) { log.push_back("observed " + std::to_string(a.read(counter).value)); });
  auto sub = app.subscribe<Changed>(
      counter, [&](const Changed& e, App&) { log.push_back("event " + std::to_string(e.to)); });
  // Both effects are only queued here, which is why "inside" is logged first although it is pushed
  // last. They then arrive in the order they were queued, notification before event.
  app.update(counter, [&](Counter& c, Context<Counter>& cx) {
    c.value = 5;
    cx.notify();
    cx.emit(Changed{5});
    log.push_back("inside");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"inside", "observed 5", "event 5"}));

  // Dropped subscriptions stop delivery; events of another type are not delivered.
  log.clear();
  sub.reset();
  app.update(counter, [](Counter&, Context<Counter>& cx) {
    cx.emit(Changed{6});
    cx.emit(std::string("other"));
  });
  EXPECT_TRUE(log.empty());
}

TEST(Entities, NestedUpdatesFlushOnceAtTheEnd) {
  TestApp t;
  App& app = t.app();
  auto a = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  auto b = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  std::vector<int> seen;
  auto obs = app.observe(b, [&](App& x) { seen.push_back(x.read(a).value); });
  app.update(a, [&](Counter& ca, Context<Counter>& cx) {
    // Returning from the inner update must not flush, because the update of a is still open.
    // Otherwise the observer would run before ca.value is set to 7.
    cx.app().update(b, [](Counter&, Context<Counter>& cxb) { cxb.notify(); });
    ca.value = 7;  // the observer of b sees this: it runs after the outer update
  });
  EXPECT_EQ(seen, std::vector<int>{7});
}

TEST(Entities, WeakHandleOfAReleasedEntityFailsQuietlyAndReleaseHooksRun) {
  TestApp t;
  App& app = t.app();
  std::vector<std::string> log;
  WeakEntity<Counter> weak;
  {
    auto e = app.new_entity<Counter>([&](Context<Counter>& cx) {
      // Registered before the Counter exists; the hook is handed the stored value at release time,
      // so it logs 4 and not the 3 returned below.
      cx.on_release(
          [&](Counter& c, App&) { log.push_back("released at " + std::to_string(c.value)); });
      return Counter{3};
    });
    weak = e.downgrade();
    EXPECT_TRUE(app.update_weak(weak, [](Counter& c, Context<Counter>&) { c.value = 4; }));
    // Two strong handles to one entity: the count stays 1, and the release hook runs once, when
    // the second of them goes at the closing brace.
    auto copy = e;
    EXPECT_EQ(app.entity_count(), 1u);
  }
  EXPECT_EQ(log, std::vector<std::string>{"released at 4"});
  EXPECT_EQ(app.entity_count(), 0u);
  bool ran = false;
  EXPECT_FALSE(app.update_weak(weak, [&](Counter&, Context<Counter>&) { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_FALSE(weak.upgrade().has_value());
}

TEST(Entities, ReleaseDuringAnUpdateWaitsForItsEnd) {
  TestApp t;
  App& app = t.app();
  // The holder's value owns the only strong handle to the inner Counter, so resetting it below
  // releases that entity while an update is open.
  auto holder = app.new_entity<std::optional<Entity<Counter>>>([&](auto&) {
    return std::optional<Entity<Counter>>(
        app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; }));
  });
  auto weak = app.read(holder)->downgrade();
  app.update(holder, [&](std::optional<Entity<Counter>>& h, auto&) {
    h.reset();
    // Gone for every caller at once, though destroyed only after the update.
    EXPECT_FALSE(weak.upgrade().has_value());
  });
  EXPECT_EQ(app.entity_count(), 1u);
}

TEST(Entities, SubscriptionsThroughContextHoldTheSubscriberWeakly) {
  TestApp t;
  App& app = t.app();
  auto emitter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  // The subscription lives inside the entity it delivers to. If it held that entity strongly, the
  // two would keep each other alive for good.
  struct Listener {
    int got = 0;
    Subscription sub;
  };
  auto listener = app.new_entity<Listener>([&](Context<Listener>& cx) {
    Listener l;
    l.sub =
        cx.subscribe<Changed>(emitter, [](Listener& self, const Entity<Counter>&, const Changed& e,
                                          Context<Listener>&) { self.got = e.to; });
    return l;
  });
  app.update(emitter, [](Counter&, Context<Counter>& cx) { cx.emit(Changed{9}); });
  EXPECT_EQ(app.read(listener).got, 9);
}

TEST(Entities, NotificationsCoalesceIntoOneObserverCallPerFlush) {
  TestApp t;
  App& app = t.app();
  auto counter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  std::vector<int> seen;
  auto obs = app.observe(counter, [&](App& a) { seen.push_back(a.read(counter).value); });
  app.update(counter, [](Counter& c, Context<Counter>& cx) {
    for (int i = 1; i <= 3; ++i) {
      c.value = i;
      cx.notify();
    }
  });
  EXPECT_EQ(seen, std::vector<int>{3});
  // A notification after the observers ran is a new one.
  auto again = app.observe(counter, [&](App& a) {
    // The check ends the recursion: the first call finds 3, sets 4 and notifies again, the second
    // finds 4 and stops.
    if (a.read(counter).value == 3)
      a.update(counter, [](Counter& c, Context<Counter>& cx) {
        c.value = 4;
        cx.notify();
      });
  });
  app.update(counter, [](Counter&, Context<Counter>& cx) { cx.notify(); });
  EXPECT_EQ(seen, (std::vector<int>{3, 3, 4}));
}

struct Thrower {
  Element render(Window&, Context<Thrower>& cx) {
    return div().size_full().track_focus(focus).capture_key_down(
        cx.listener<KeyDownEvent>([](Thrower&, const KeyDownEvent&, Window&, Context<Thrower>&) {
          throw std::runtime_error("listener");
        }));
  }
  FocusHandle focus = FocusHandle::create();
};

TEST(Entities, AnExceptionLeavesNoEntryPointInUpdate) {
  struct Case {
    const char* entry;
    std::function<void(TestApp&, AnyWindowHandle)> run;
  };
  // Takes whatever arguments it is given, so one callable serves as task, timer, window update,
  // entity update and observer.
  auto boom = [](auto&&...) { throw std::runtime_error("listener"); };
  Case cases[] = {
      {"task",
       [&](TestApp& t, AnyWindowHandle) {
         // Without detach the returned Task would be dropped at once, which cancels it before it
         // could throw.
         t.app().spawn(boom).detach();
         t.run_until_parked();
       }},
      {"timer",
       [&](TestApp& t, AnyWindowHandle) {
         t.app().timer(Duration(5), boom).detach();
         t.advance(Duration(5));
       }},
      {"key listener", [](TestApp& t, AnyWindowHandle w) { t.simulate_keystrokes(w, "k"); }},
      {"window update", [&](TestApp& t, AnyWindowHandle w) { (void)w.update(t.app(), boom); }},
      {"entity update",
       [&](TestApp& t, AnyWindowHandle) {
         auto e = t.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
         t.app().update(e, boom);
       }},
      {"entity creation",
       [&](TestApp& t, AnyWindowHandle) {
         (void)t.app().new_entity<Counter>(
             [](Context<Counter>&) -> Counter { throw std::runtime_error("build"); });
       }},
      {"observer",
       [&](TestApp& t, AnyWindowHandle) {
         auto e = t.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
         auto sub = t.app().observe(e, boom);
         // This callback does not throw; the exception comes from the observer, during the flush
         // that follows it.
         t.app().update(e, [](Counter&, Context<Counter>& cx) { cx.notify(); });
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.entry);
    TestApp t;
    auto win = t.open_window<Thrower>([](Window& w, App& app) {
      return app.new_entity<Thrower>([&](Context<Thrower>&) {
        Thrower v;
        v.focus.focus(w);
        return v;
      });
    });
    t.draw(win);
    EXPECT_THROW(c.run(t, win), std::runtime_error);
    // An update left marked as open would make later ones count as nested, so their effects would
    // never flush and observed would stay 0.
    EXPECT_FALSE(t.app().in_update());
    // Effects flush again.
    auto counter = t.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
    int observed = 0;
    auto obs = t.app().observe(counter, [&](App&) { ++observed; });
    t.app().update(counter, [](Counter&, Context<Counter>& cx) { cx.notify(); });
    EXPECT_EQ(observed, 1);
  }
}

struct MissingGlobal {};

TEST(GlobalsDeathTest, ReadingAMissingGlobalAbortsNamingTheType) {
  TestApp t;
  t.app().set_global<int>(4);
  EXPECT_EQ(t.app().global<int>(), 4);
  EXPECT_EQ(t.app().try_global<MissingGlobal>(), nullptr);
  // The pattern leaves a gap after kit:: because the unnamed namespace is spelled differently by
  // different compilers.
  EXPECT_DEATH(t.app().global<MissingGlobal>(), "no global of type kit::.*MissingGlobal");
}

TEST(EntitiesDeathTest, ReentrantUpdateIsCaught) {
  TestApp t;
  auto e = t.app().new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
  EXPECT_DEATH(t.app().update(e,
                              [&](Counter&, Context<Counter>& cx) {
                                // Nesting is fine for two different entities, as in the test with
                                // a and b, but here the inner callback would get a second mutable
                                // reference to the same Counter.
                                cx.app().update(e, [](Counter&, Context<Counter>&) {});
                              }),
               "updated while already being updated");
}

}  // namespace
}  // namespace kit
