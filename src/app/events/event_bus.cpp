/*
 * Broadcasts mouse events through one ring that the bus and its receivers share under one mutex.
 * Each receiver keeps its own sequence position, so reading removes nothing; only overflow drops
 * events. The state has shared ownership, so receivers may outlive the bus and drain what it left.
 */
#include "src/app/events/event_bus.hpp"

namespace ulvane::app::events {

const char* to_string(MouseEventKind kind) {
  switch (kind) {
    case MouseEventKind::DragStart:
      return "DragStart";
    case MouseEventKind::Move:
      return "Move";
    case MouseEventKind::DragEnd:
      return "DragEnd";
    case MouseEventKind::DoubleClick:
      return "DoubleClick";
    case MouseEventKind::TextSelectionGesture:
      return "TextSelectionGesture";
  }
  return "?";
}

MouseReceiver::MouseReceiver(std::shared_ptr<detail::BusState> state, std::uint64_t next)
    : state_(std::move(state)), next_(next) {}

MouseReceiver::MouseReceiver(MouseReceiver&& other) noexcept
    : state_(std::move(other.state_)), next_(other.next_) {}

MouseReceiver::~MouseReceiver() {
  // A moved-from receiver has no state and must not lower the count a second time.
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->receivers;
}

RecvResult MouseReceiver::take_locked() {
  auto& s = *state_;
  // With capacity 2 and five events sent to a receiver at 0, first_seq is 3: it gets Lagged{3},
  // then event 3.
  if (next_ < s.first_seq) {
    Lagged lagged{s.first_seq - next_};
    next_ = s.first_seq;
    return lagged;
  }
  if (next_ < s.next_seq) return s.ring[static_cast<std::size_t>(next_++ - s.first_seq)];
  // Tested after the ring, so events sent before the close are still delivered.
  if (s.closed) return Closed{};
  return Empty{};
}

RecvResult MouseReceiver::recv() {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait(lock, [&] { return next_ < state_->next_seq || state_->closed; });
  return take_locked();
}

RecvResult MouseReceiver::recv_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, timeout, [&] { return next_ < state_->next_seq || state_->closed; });
  return take_locked();
}

RecvResult MouseReceiver::try_recv() {
  std::lock_guard lock(state_->mutex);
  return take_locked();
}

// Capacity 0 becomes 1; otherwise each event would be evicted as it is sent.
EventBus::EventBus(std::size_t capacity)
    : state_(std::make_shared<detail::BusState>(capacity == 0 ? 1 : capacity)) {}

EventBus::~EventBus() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
  }
  state_->ready.notify_all();
}

EmitResult EventBus::emit_mouse(MouseEvent event) {
  std::size_t receivers = 0;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = *state_;
    // Without receivers nothing is stored and the sequence does not advance.
    if (s.receivers == 0) return NoSubscriber{event};
    s.ring.push_back(event);
    ++s.next_seq;
    if (s.ring.size() > s.capacity) {
      s.ring.pop_front();
      ++s.first_seq;
    }
    receivers = s.receivers;
  }
  state_->ready.notify_all();
  return receivers;
}

MouseReceiver EventBus::subscribe_mouse() {
  std::lock_guard lock(state_->mutex);
  ++state_->receivers;
  // Starting at next_seq skips older events still in the ring.
  return MouseReceiver(state_, state_->next_seq);
}

EventBus& global_event_bus() {
  static auto* bus = new EventBus();
  return *bus;
}

}  // namespace ulvane::app::events
