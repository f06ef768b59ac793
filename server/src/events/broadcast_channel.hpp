#pragma once
// A bounded broadcast channel: every subscription receives every value sent after it
// subscribed, in one order for all. Values live in one ring shared by all subscriptions;
// a subscription that falls more than the ring's size behind loses the oldest values and
// is told how many on its next receive. Senders never wait for receivers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace ulv_server::events {

// Returned by a receive instead of a value.
struct Lagged {
  uint64_t missed = 0;  // values lost since the previous receive
};
struct Empty {};   // nothing new yet (non-blocking receive or timeout)
struct Closed {};  // every sender is gone and everything was read

template <typename T>
using Received = std::variant<T, Lagged, Empty, Closed>;

namespace detail {

template <typename T>
struct ChannelState {
  explicit ChannelState(size_t capacity) {
    size_t size = 1;
    while (size < capacity) size <<= 1;
    slots.resize(size);
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<T>> slots;  // slot of sequence n is n % size
  uint64_t next_sequence = 0;           // sequence number the next send gets
  size_t senders = 0;

  // Wake-up callbacks have a lock of their own and run while holding it, so that once a
  // subscription has removed its callback, no call of it is under way or still to come.
  std::mutex listeners_mutex;
  uint64_t next_listener_id = 0;
  std::map<uint64_t, std::function<void()>> listeners;

  // Called after `mutex` was released.
  void notify() {
    changed.notify_all();
    std::lock_guard lock(listeners_mutex);
    for (auto& [id, listener] : listeners) listener();
  }
};

}  // namespace detail

// One receiving side. Move-only; dropping it ends the subscription.
template <typename T>
class Subscription {
 public:
  Subscription(Subscription&& other) noexcept
      : state_(std::move(other.state_)), next_(other.next_), listener_id_(other.listener_id_) {
    other.listener_id_.reset();
  }
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      remove_listener();
      state_ = std::move(other.state_);
      next_ = other.next_;
      listener_id_ = other.listener_id_;
      other.listener_id_.reset();
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { remove_listener(); }

  // The next value, a lag report, Empty when nothing is waiting, or Closed.
  Received<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return take_locked();
  }

  // Waits until a value, a lag report or the close arrives.
  Received<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return ready_locked(); });
    return take_locked();
  }

  // Waits at most `timeout`; Empty when nothing arrived in time.
  template <typename Rep, typename Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [&] { return ready_locked(); });
    return take_locked();
  }

  // Calls `listener` on the sending thread after every send and when the channel closes, so
  // that an asynchronous reader can wake up and call try_recv. Replaces an earlier listener.
  // Keep it short and non-blocking; it may call try_recv but must not set a listener or
  // drop a subscription. After the subscription is gone it is never called again.
  void set_listener(std::function<void()> listener) {
    std::lock_guard lock(state_->listeners_mutex);
    if (listener_id_) state_->listeners.erase(*listener_id_);
    listener_id_ = state_->next_listener_id++;
    state_->listeners.emplace(*listener_id_, std::move(listener));
  }

 private:
  template <typename>
  friend class BroadcastSender;

  Subscription(std::shared_ptr<detail::ChannelState<T>> state, uint64_t next)
      : state_(std::move(state)), next_(next) {}

  bool ready_locked() const { return next_ < state_->next_sequence || state_->senders == 0; }

  Received<T> take_locked() {
    auto& state = *state_;
    const uint64_t size = state.slots.size();
    if (next_ >= state.next_sequence) {
      if (state.senders == 0) return Closed{};
      return Empty{};
    }
    const uint64_t oldest = state.next_sequence > size ? state.next_sequence - size : 0;
    if (next_ < oldest) {
      Lagged lagged{oldest - next_};
      next_ = oldest;
      return lagged;
    }
    T value = *state.slots[next_ % size];
    ++next_;
    return value;
  }

  void remove_listener() {
    if (state_ && listener_id_) {
      std::lock_guard lock(state_->listeners_mutex);
      state_->listeners.erase(*listener_id_);
    }
    listener_id_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
  uint64_t next_ = 0;
  std::optional<uint64_t> listener_id_;
};

// The sending side. Copies share the channel; the channel closes when the last copy goes.
template <typename T>
class BroadcastSender {
 public:
  // The ring holds the smallest power of two not below `capacity` (at least 1).
  explicit BroadcastSender(size_t capacity)
      : state_(std::make_shared<detail::ChannelState<T>>(capacity == 0 ? 1 : capacity)) {
    state_->senders = 1;
  }
  BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  BroadcastSender& operator=(const BroadcastSender& other) {
    if (this != &other) {
      BroadcastSender copy(other);
      swap(copy);
    }
    return *this;
  }
  BroadcastSender(BroadcastSender&& other) noexcept : state_(std::move(other.state_)) {}
  BroadcastSender& operator=(BroadcastSender&& other) noexcept {
    if (this != &other) {
      BroadcastSender moved(std::move(other));
      swap(moved);
    }
    return *this;
  }
  ~BroadcastSender() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->senders == 0) {
      lock.unlock();
      state_->notify();
    }
  }

  // Hands the value to every current subscription; without one it is simply overwritten
  // later, since a subscription only sees values sent after it subscribed.
  void send(T value) {
    std::unique_lock lock(state_->mutex);
    auto& state = *state_;
    state.slots[state.next_sequence % state.slots.size()] = std::move(value);
    ++state.next_sequence;
    lock.unlock();
    state.notify();
  }

  Subscription<T> subscribe() {
    std::lock_guard lock(state_->mutex);
    return Subscription<T>(state_, state_->next_sequence);
  }

  size_t ring_size() const { return state_->slots.size(); }

  // Subscriptions that have a wake-up callback set (each open event stream has one).
  size_t listener_count() const {
    std::lock_guard lock(state_->listeners_mutex);
    return state_->listeners.size();
  }

 private:
  void swap(BroadcastSender& other) noexcept { std::swap(state_, other.state_); }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

}  // namespace ulv_server::events
