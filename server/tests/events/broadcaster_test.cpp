/*
 * Tests the event broadcaster, which turns announcements about cells and app data into events for
 * subscribers and into log lines. The main test makes a fixed series of announcements and compares
 * the received events, their JSON and the captured log in the same order. Others cover timestamp
 * text, loss in a slow subscriber, many concurrent readers and the handle that can be set once.
 */
#include "server/src/events/broadcaster.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/tests/store/store_fixture.hpp"

namespace ulv_server::events {
namespace {

using testing::LogCapture;
using base::Uuid;

// Fixed ids that differ in the last digit, so expected JSON and log text can be built from them
// and a mix-up shows in the output.
const Uuid kA = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
const Uuid kB = *Uuid::parse("00000000-0000-4000-8000-00000000000b");
const Uuid kC = *Uuid::parse("00000000-0000-4000-8000-00000000000c");

// Takes one event without waiting and copies the cell part out, because the pointer refers into
// the local result. On a wrong kind it records a failure and returns an empty event, so the
// caller's comparisons fail too instead of following a null pointer.
CellEvent next_cell_event(EventSubscription& sub) {
  auto got = sub.try_recv();
  EXPECT_TRUE(std::holds_alternative<ChangeEvent>(got));
  if (!std::holds_alternative<ChangeEvent>(got)) return {};
  const CellEvent* cell = std::get<ChangeEvent>(got).cell();
  EXPECT_NE(cell, nullptr);
  return cell != nullptr ? *cell : CellEvent{};
}

TEST(EventBroadcaster, AnnouncementsBuildOneEventAndOneLogLineEach) {
  EventBroadcaster broadcaster(kEventBroadcasterCapacity);
  // Must exist before the first announcement, whose log line is expected below even though no
  // subscriber receives the event.
  LogCapture log("ulv_server::events");
  broadcaster.cell_updated(kC);  // nobody subscribed: dropped, still logged
  auto sub = broadcaster.subscribe();
  // Brackets the announcements between two clock readings, since the exact event times cannot be
  // known in advance.
  const auto before = base::Timestamp::now();
  broadcaster.cell_created(kA, kB, {kC});
  // Covers a creation with neither parent nor affected cells; both members are then missing from
  // the JSON.
  broadcaster.cell_created(kA, std::nullopt, {});
  broadcaster.cell_updated(kA);
  broadcaster.cell_deleted(kA, {kB, kC});
  broadcaster.cell_moved(kA, std::nullopt, {kB});
  broadcaster.app_data_changed("focus \"window\"");
  const auto after = base::Timestamp::now();

  struct Expected {
    CellChangeType type;
    std::optional<Uuid> parent;
    std::vector<Uuid> affected;
    // Stops at the opening quote of the timestamp, the one part that differs from run to run.
    std::string json_prefix;
  };
  const std::vector<Expected> expected = {
      {CellChangeType::Created,
       kB,
       {kC},
       R"({"type":"created","cell_id":")" + kA.to_string() + R"(","parent_id":")" + kB.to_string() +
           R"(","affected_ids":[")" + kC.to_string() + R"("],"timestamp":")"},
      {CellChangeType::Created,
       std::nullopt,
       {},
       R"({"type":"created","cell_id":")" + kA.to_string() + R"(","timestamp":")"},
      {CellChangeType::Updated,
       std::nullopt,
       {},
       R"({"type":"updated","cell_id":")" + kA.to_string() + R"(","timestamp":")"},
      {CellChangeType::Deleted,
       std::nullopt,
       {kB, kC},
       R"({"type":"deleted","cell_id":")" + kA.to_string() + R"(","affected_ids":[")" +
           kB.to_string() + R"(",")" + kC.to_string() + R"("],"timestamp":")"},
      {CellChangeType::Moved,
       std::nullopt,
       {kB},
       R"({"type":"moved","cell_id":")" + kA.to_string() + R"(","affected_ids":[")" +
           kB.to_string() + R"("],"timestamp":")"},
  };
  // Reads in announcement order, starting with the first creation; the update announced before
  // subscribing must not turn up here.
  for (const Expected& e : expected) {
    CellEvent event = next_cell_event(sub);
    EXPECT_EQ(event.type, e.type);
    EXPECT_EQ(event.cell_id, kA);
    EXPECT_EQ(event.parent_id, e.parent);
    EXPECT_EQ(event.affected_ids, e.affected);
    EXPECT_GE(event.timestamp, before);
    EXPECT_LE(event.timestamp, after);
    std::string json = to_json(event);
    EXPECT_EQ(json.rfind(e.json_prefix, 0), 0u) << json;
    // Together with the prefix check this shows that the time ends in Z and is the last member of
    // the object.
    EXPECT_EQ(json.substr(json.size() - 3), "Z\"}") << json;
  }
  // The sixth event is of the other kind, so it is taken directly and not through the cell helper.
  auto app = sub.try_recv();
  ASSERT_TRUE(std::holds_alternative<ChangeEvent>(app));
  const AppDataEvent* data = std::get<ChangeEvent>(app).app_data();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->key, "focus \"window\"");
  // The quotes inside the key must come out escaped in JSON, whereas the log line below shows them
  // as they are.
  EXPECT_EQ(to_json(*data).rfind(R"({"key":"focus \"window\"","timestamp":")", 0), 0u);
  EXPECT_TRUE(std::holds_alternative<Empty>(sub.try_recv()));

  const std::string a = kA.to_string(), b = kB.to_string(), c = kC.to_string();
  // Seven lines for six received events, because the announcement without subscribers is logged
  // too. The log spells out a missing parent as None and an empty list as [], where the JSON
  // leaves the member out.
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "📡 Broadcast cell:updated event for " + c,
          "📡 Broadcast cell:created event for " + a + " (parent: Some(" + b + "), affected: [" + c +
              "])",
          "📡 Broadcast cell:created event for " + a + " (parent: None, affected: [])",
          "📡 Broadcast cell:updated event for " + a,
          "📡 Broadcast cell:deleted event for " + a + " (affected: [" + b + ", " + c + "])",
          "📡 Broadcast cell:moved event for " + a + " (new_parent: None, affected: [" + b + "])",
          "📡 Broadcast app_data:changed event for key 'focus \"window\"'",
      }));
}

TEST(EventBroadcaster, TimestampJsonUsesFewestFractionDigits) {
  struct Case {
    uint32_t nanos;
    std::string text;
  };
  // The fraction is absent or has three, six or nine digits: 250,000,000 ns gives .250 and not
  // .25, 1,000 ns needs six digits, and 1 ns needs nine.
  for (const Case& c : std::vector<Case>{{0, "2025-03-04T05:06:07Z"},
                                         {250'000'000, "2025-03-04T05:06:07.250Z"},
                                         {1'000, "2025-03-04T05:06:07.000001Z"},
                                         {1, "2025-03-04T05:06:07.000000001Z"}}) {
    AppDataEvent event{"k", base::Timestamp::from_civil(2025, 3, 4, 5, 6, 7, c.nanos)};
    EXPECT_EQ(to_json(event), R"({"key":"k","timestamp":")" + c.text + "\"}");
  }
}

TEST(EventBroadcaster, IdleSubscriberLosesTheOldestAndLearnsHowMany) {
  EventBroadcaster broadcaster(100);
  auto sub = broadcaster.subscribe();
  // The ring for capacity 100 holds 128 events, so of 130 the first two are lost and the key read
  // after the loss report is "3".
  for (int i = 1; i <= 130; ++i) broadcaster.app_data_changed(std::to_string(i));
  auto first = sub.try_recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(first));
  EXPECT_EQ(std::get<Lagged>(first).missed, 2u);
  auto next = sub.try_recv();
  ASSERT_TRUE(std::holds_alternative<ChangeEvent>(next));
  EXPECT_EQ(std::get<ChangeEvent>(next).app_data()->key, "3");
}

TEST(EventBroadcaster, ManySubscribersEachSeeEveryEventInOrder) {
  EventBroadcaster broadcaster(kEventBroadcasterCapacity);
  constexpr int kSubscribers = 16;
  constexpr int kEvents = 1000;
  std::vector<EventSubscription> subs;
  for (int i = 0; i < kSubscribers; ++i) subs.push_back(broadcaster.subscribe());
  std::vector<std::vector<std::string>> seen(kSubscribers);
  // Constructed at full size because atomics cannot be moved, which growing the vector would
  // require. Each reader publishes its count here for the sender to watch.
  std::vector<std::atomic<int>> progress(kSubscribers);
  std::vector<std::thread> readers;
  for (int i = 0; i < kSubscribers; ++i) {
    readers.emplace_back([&, i] {
      while (seen[i].size() < kEvents) {
        auto got = subs[i].recv();
        if (auto* event = std::get_if<ChangeEvent>(&got))
          seen[i].push_back(event->app_data()->key);
        else
          break;  // a lag report would be a failure below
        // Stored after the append, so the sender never takes a subscriber to be further along than
        // it is.
        progress[i].store(static_cast<int>(seen[i].size()));
      }
      // Also reached after an early break; without it the sender would wait forever for a reader
      // that has stopped. The missing keys then fail the final comparison.
      progress[i].store(kEvents);
    });
  }
  // The sender waits whenever a subscriber is more than half a ring behind, so that no
  // subscriber can lose events however the threads are scheduled.
  std::vector<std::string> sent;
  for (int n = 0; n < kEvents; ++n) {
    // Repeats the pass over all subscribers until one pass finds nobody too far behind.
    for (bool behind = true; behind;) {
      behind = false;
      for (int i = 0; i < kSubscribers; ++i) {
        // With 10 events read, event 74 may still go out, since 10 + 64 is not below 74, but event
        // 75 has to wait.
        if (progress[i].load() + 64 < n) behind = true;
      }
      if (behind) std::this_thread::yield();
    }
    sent.push_back(std::to_string(n));
    broadcaster.app_data_changed(sent.back());
  }
  for (auto& reader : readers) reader.join();
  // Comparing whole lists catches a missing, repeated or reordered event alike.
  for (int i = 0; i < kSubscribers; ++i) EXPECT_EQ(seen[i], sent) << "subscriber " << i;
}

TEST(EventBroadcaster, GlobalHandleIsWrittenOnceAndSharesTheChannel) {
  GlobalEventBroadcaster global;
  EXPECT_FALSE(global.get().has_value());
  EventBroadcaster server(kEventBroadcasterCapacity);
  auto sub = server.subscribe();
  EXPECT_TRUE(global.set(server));
  // The refused second call must leave the first broadcaster in place; had it taken over, the next
  // event would go to a channel without subscribers and the last check would fail.
  EXPECT_FALSE(global.set(EventBroadcaster(kEventBroadcasterCapacity)));
  global.get()->cell_updated(kA);  // a copy of the handle reaches the same subscribers
  EXPECT_EQ(next_cell_event(sub).cell_id, kA);
}

}  // namespace
}  // namespace ulv_server::events
