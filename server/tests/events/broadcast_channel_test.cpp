/*
 * Tests a broadcast channel in which each subscription reads the values sent after it was made.
 * The single-threaded cases pin down the ring size, the loss report, closing and the listener
 * callback by exact counts. The threaded cases check that dropping a subscription ends its
 * callbacks and that concurrent senders produce one order shared by all receivers.
 */
#include "server/src/events/broadcast_channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace ulv_server::events;

namespace {

// Returns a default value after a mismatch, because GoogleTest's ASSERT macros cannot be used in a
// function that returns a value; the test goes on with the failure recorded.
template <typename T>
T expect_value(Received<T> received) {
  EXPECT_TRUE(std::holds_alternative<T>(received)) << "index " << received.index();
  return std::holds_alternative<T>(received) ? std::get<T>(received) : T{};
}

}  // namespace

TEST(BroadcastChannel, RingIsNextPowerOfTwo) {
  EXPECT_EQ(BroadcastSender<int>(100).ring_size(), 128u);
  EXPECT_EQ(BroadcastSender<int>(128).ring_size(), 128u);
  EXPECT_EQ(BroadcastSender<int>(1).ring_size(), 1u);
}

TEST(BroadcastChannel, OnlyValuesSentAfterSubscribing) {
  BroadcastSender<int> sender(100);
  sender.send(1);  // nobody listens: dropped without error
  auto sub = sender.subscribe();
  EXPECT_TRUE(std::holds_alternative<Empty>(sub.try_recv()));
  sender.send(2);
  EXPECT_EQ(expect_value(sub.try_recv()), 2);
  EXPECT_TRUE(std::holds_alternative<Empty>(sub.try_recv()));
}

TEST(BroadcastChannel, IdleReceiverLearnsHowManyItLost) {
  BroadcastSender<int> sender(100);
  auto sub = sender.subscribe();
  // Capacity 100 gives a ring of 128, so 130 unread values push out the oldest two, 1 and 2, and
  // reading resumes at 3.
  for (int i = 1; i <= 130; ++i) sender.send(i);
  auto first = sub.try_recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(first));
  EXPECT_EQ(std::get<Lagged>(first).missed, 2u);
  for (int i = 3; i <= 130; ++i) EXPECT_EQ(expect_value(sub.try_recv()), i);
  EXPECT_TRUE(std::holds_alternative<Empty>(sub.try_recv()));

  // Falling behind a second time reports only the new loss.
  for (int i = 131; i <= 131 + 128 + 5 - 1; ++i) sender.send(i);
  auto again = sub.try_recv();
  ASSERT_TRUE(std::holds_alternative<Lagged>(again));
  EXPECT_EQ(std::get<Lagged>(again).missed, 5u);
  EXPECT_EQ(expect_value(sub.try_recv()), 136);
}

TEST(BroadcastChannel, ExactlyFullRingLosesNothing) {
  BroadcastSender<int> sender(100);
  auto sub = sender.subscribe();
  // The boundary case: 128 unread values fill the ring, and one more would cost the first.
  for (int i = 0; i < 128; ++i) sender.send(i);
  for (int i = 0; i < 128; ++i) EXPECT_EQ(expect_value(sub.try_recv()), i);
}

TEST(BroadcastChannel, ClosesWhenLastSenderGoesAfterDraining) {
  std::optional<BroadcastSender<int>> sender(std::in_place, 4);
  auto sub = sender->subscribe();
  // Copied before the original is reset, so the channel still has a sender and an emptied queue
  // reads as Empty, not Closed.
  auto copy = *sender;
  sender->send(7);
  sender.reset();
  EXPECT_EQ(expect_value(sub.try_recv()), 7);
  EXPECT_TRUE(std::holds_alternative<Empty>(sub.try_recv()));  // a copy still sends
  copy.send(8);
  { auto gone = std::move(copy); }
  // The last sender is already gone here, yet the value it sent is delivered before the channel
  // reports that it is closed.
  EXPECT_EQ(expect_value(sub.try_recv()), 8);
  EXPECT_TRUE(std::holds_alternative<Closed>(sub.recv()));
}

TEST(BroadcastChannel, ListenerWakesAsyncReaderAndStopsWithSubscription) {
  BroadcastSender<int> sender(8);
  std::atomic<int> calls{0};
  {
    auto sub = sender.subscribe();
    sub.set_listener([&] { ++calls; });
    sender.send(1);
    sender.send(2);
    // One call per value sent, although nothing has been read in between.
    EXPECT_EQ(calls.load(), 2);
  }
  sender.send(3);
  EXPECT_EQ(calls.load(), 2);

  // Once a subscription is dropped, a sender on another thread never calls into what its
  // callback referred to (the sanitizers would see the freed counter).
  std::atomic<bool> stop{false};
  std::thread sending([&] {
    while (!stop) sender.send(0);
  });
  for (int i = 0; i < 300; ++i) {
    auto counter = std::make_unique<int>(0);
    {
      auto sub = sender.subscribe();
      // The callback holds a plain pointer to a counter freed right after the subscription.
      // Dropping the subscription must therefore also wait out a call already running on the
      // sending thread, not merely prevent later ones.
      sub.set_listener([p = counter.get()] { ++*p; });
      std::this_thread::yield();
    }
    counter.reset();
  }
  stop = true;
  sending.join();
}

TEST(BroadcastChannel, ManyReceiversSeeEveryValueInOneOrder) {
  // A ring larger than the whole run, so that timing can never make a reader lag.
  BroadcastSender<int> sender(1 << 15);
  constexpr int kReceivers = 8;
  constexpr int kSenders = 4;
  constexpr int kPerSender = 2000;
  std::vector<Subscription<int>> subs;
  // All subscriptions are made before any sender starts, since a later one would miss the first
  // values.
  for (int r = 0; r < kReceivers; ++r) subs.push_back(sender.subscribe());

  // Sized up front so that each reader appends only to its own inner vector and needs no lock.
  std::vector<std::vector<int>> seen(kReceivers);
  std::vector<std::thread> readers;
  for (int r = 0; r < kReceivers; ++r) {
    readers.emplace_back([&, r] {
      while (seen[r].size() < kSenders * kPerSender) {
        auto got = subs[r].recv();
        if (auto* v = std::get_if<int>(&got))
          seen[r].push_back(*v);
        else if (std::holds_alternative<Lagged>(got))
          FAIL() << "lagged";
        else
          break;
      }
    });
  }
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      // Gives each sender its own range of numbers: sender 2 sends 4000 to 5999, so a value tells
      // who sent it.
      for (int i = 0; i < kPerSender; ++i) sender.send(s * kPerSender + i);
    });
  }
  for (auto& t : senders) t.join();
  for (auto& t : readers) t.join();
  for (int r = 0; r < kReceivers; ++r) {
    ASSERT_EQ(seen[r].size(), size_t{kSenders * kPerSender});
    EXPECT_EQ(seen[r], seen[0]);  // one order for everybody
  }
  // Each sender's own values arrive in the order it sent them.
  std::vector<int> last(kSenders, -1);
  for (int v : seen[0]) {
    // Dividing finds the sender: 4001 / 2000 is 2. Starting from -1 lets sender 0's first value,
    // 0, pass the check.
    EXPECT_GT(v, last[v / kPerSender]);
    last[v / kPerSender] = v;
  }
}
