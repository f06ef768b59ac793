/*
 * Exercises a broadcast bus for mouse events through its public calls. An emitted event goes to
 * each receiver subscribed at that moment, and the emit returns their number or hands the event
 * back. Each receiver reads at its own pace, either by polling or by waiting.
 */
#include "src/app/events/event_bus.hpp"

#include <thread>
#include <variant>

#include <gtest/gtest.h>

namespace ulvane::app::events {
namespace {

MouseEvent at(double x) {
  return {MouseEventKind::Move, x, 0};
}

TEST(EventBus, EmitWithoutSubscriberHandsTheEventBack) {
  EventBus bus;
  auto result = bus.emit_mouse(at(1));
  ASSERT_TRUE(std::holds_alternative<NoSubscriber>(result));
  EXPECT_EQ(std::get<NoSubscriber>(result).event, at(1));
  // An event emitted before the subscription is not kept for later.
  auto late = bus.subscribe_mouse();
  EXPECT_EQ(late.try_recv(), RecvResult(Empty{}));
}

TEST(EventBus, EverySubscriberSeesEveryLaterEventInOrder) {
  EventBus bus;
  auto first = bus.subscribe_mouse();
  EXPECT_EQ(bus.emit_mouse(at(1)), EmitResult(std::size_t{1}));
  auto second = bus.subscribe_mouse();
  EXPECT_EQ(bus.emit_mouse(at(2)), EmitResult(std::size_t{2}));
  EXPECT_EQ(bus.emit_mouse(at(3)), EmitResult(std::size_t{2}));
  EXPECT_EQ(first.try_recv(), RecvResult(at(1)));
  EXPECT_EQ(first.try_recv(), RecvResult(at(2)));
  EXPECT_EQ(first.try_recv(), RecvResult(at(3)));
  EXPECT_EQ(second.try_recv(), RecvResult(at(2)));
  EXPECT_EQ(second.try_recv(), RecvResult(at(3)));
  EXPECT_EQ(second.try_recv(), RecvResult(Empty{}));
}

TEST(EventBus, SlowReceiverLearnsHowManyItMissedAndGoesOn) {
  EventBus bus;
  auto slow = bus.subscribe_mouse();
  for (int i = 0; i < 1500; ++i) (void)bus.emit_mouse(at(i));
  // Of 1500 unread events the latest 1024 are kept, so 476 are lost. The receiver is told so once
  // and then goes on with the oldest one left, number 476.
  EXPECT_EQ(slow.try_recv(), RecvResult(Lagged{476}));
  for (int i = 476; i < 1500; ++i) ASSERT_EQ(slow.try_recv(), RecvResult(at(i)));
  EXPECT_EQ(slow.try_recv(), RecvResult(Empty{}));
  (void)bus.emit_mouse(at(9999));
  EXPECT_EQ(slow.try_recv(), RecvResult(at(9999)));
}

TEST(EventBus, ReceiverWaitsForTheNextEventAndSeesTheEnd) {
  auto bus = std::make_unique<EventBus>();
  auto rx = bus->subscribe_mouse();
  // The receiver subscribed before this thread started, so the event arrives whether recv is
  // already waiting or not. The join below must come before reset, as the thread uses the bus.
  std::thread sender([&] { (void)bus->emit_mouse(at(7)); });
  EXPECT_EQ(rx.recv(), RecvResult(at(7)));
  sender.join();
  (void)bus->emit_mouse(at(8));
  bus.reset();
  EXPECT_EQ(rx.recv(), RecvResult(at(8)));  // what was sent is still read
  EXPECT_EQ(rx.recv(), RecvResult(Closed{}));
}

TEST(EventBus, DroppedReceiverNoLongerCounts) {
  EventBus bus;
  {
    auto rx = bus.subscribe_mouse();
    EXPECT_EQ(bus.emit_mouse(at(1)), EmitResult(std::size_t{1}));
  }
  EXPECT_TRUE(std::holds_alternative<NoSubscriber>(bus.emit_mouse(at(2))));
}

}  // namespace
}  // namespace ulvane::app::events
