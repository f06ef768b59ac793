#pragma once
// The input event bus: one broadcast channel of mouse gesture events with a fixed capacity.
// A receiver that falls more than the capacity behind loses the oldest events; its next
// receive says how many, then it goes on with the oldest event still held.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <variant>

namespace ulvane::app::events {

enum class MouseEventKind { DragStart, Move, DragEnd, DoubleClick, TextSelectionGesture };

const char* to_string(MouseEventKind kind);

struct MouseEvent {
  MouseEventKind kind = MouseEventKind::Move;
  double x = 0;
  double y = 0;
  // TextSelectionGesture only: when the gesture's first press went down, so that a selection
  // made by this gesture can be told from an older one.
  std::chrono::steady_clock::time_point started{};
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// Receive outcomes besides an event.
struct Lagged {
  std::uint64_t skipped = 0;
  friend bool operator==(const Lagged&, const Lagged&) = default;
};
struct Closed {
  friend bool operator==(const Closed&, const Closed&) = default;
};
struct Empty {  // try_recv or a timed receive found nothing yet
  friend bool operator==(const Empty&, const Empty&) = default;
};
using RecvResult = std::variant<MouseEvent, Lagged, Closed, Empty>;

// emit_mouse's refusal: nobody listens, the event comes back.
struct NoSubscriber {
  MouseEvent event;
  friend bool operator==(const NoSubscriber&, const NoSubscriber&) = default;
};
using EmitResult = std::variant<std::size_t, NoSubscriber>;

namespace detail {
struct BusState {
  explicit BusState(std::size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable ready;
  const std::size_t capacity;
  std::deque<MouseEvent> ring;  // holds events first_seq .. next_seq - 1
  std::uint64_t first_seq = 0;
  std::uint64_t next_seq = 0;
  std::size_t receivers = 0;
  bool closed = false;
};
}  // namespace detail

class MouseReceiver {
 public:
  MouseReceiver(MouseReceiver&& other) noexcept;
  MouseReceiver& operator=(MouseReceiver&&) = delete;
  MouseReceiver(const MouseReceiver&) = delete;
  ~MouseReceiver();

  RecvResult recv();  // blocks until an event, a lag report or the bus's end
  RecvResult recv_for(std::chrono::milliseconds timeout);
  RecvResult try_recv();

 private:
  friend class EventBus;
  MouseReceiver(std::shared_ptr<detail::BusState> state, std::uint64_t next);
  RecvResult take_locked();

  std::shared_ptr<detail::BusState> state_;
  std::uint64_t next_ = 0;
};

class EventBus {
 public:
  static constexpr std::size_t kCapacity = 1024;

  explicit EventBus(std::size_t capacity = kCapacity);
  ~EventBus();  // receivers then report Closed once they have read what is left
  EventBus(const EventBus&) = delete;
  EventBus& operator=(const EventBus&) = delete;

  EmitResult emit_mouse(MouseEvent event);
  MouseReceiver subscribe_mouse();  // sees every event sent after the call

 private:
  std::shared_ptr<detail::BusState> state_;
};

// The process's one bus, made on first use and never destroyed.
EventBus& global_event_bus();

}  // namespace ulvane::app::events
