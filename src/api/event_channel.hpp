#pragma once
// An unbounded first-in first-out channel with one sending and one receiving end. The sender
// never blocks and never drops; it learns when the receiver is gone. The receiver may ask to be
// woken (see ChannelReceiver::set_wake) instead of looking at the channel on a timer.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace ulvane::api {

template <typename T>
class ChannelSender;
template <typename T>
class ChannelReceiver;

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  bool receiver_alive = true;
  bool sender_alive = true;
  std::function<void()> wake;
};
}  // namespace detail

template <typename T>
class ChannelSender {
 public:
  ChannelSender(ChannelSender&&) noexcept = default;
  ChannelSender& operator=(ChannelSender&&) noexcept = default;
  ~ChannelSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->sender_alive = false;
    state_->ready.notify_all();
    if (state_->wake) state_->wake();
  }

  // False (and the value dropped) when the receiving end no longer exists.
  bool send(T value) {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    state_->ready.notify_one();
    if (state_->wake) state_->wake();
    return true;
  }

 private:
  template <typename U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
class ChannelReceiver {
 public:
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&&) noexcept = default;
  ~ChannelReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
    state_->wake = nullptr;
  }

  // `wake` runs on the sending thread after every value sent and when the sender goes away,
  // under the channel's lock: it must be short and must not use the channel. Values already
  // waiting when it is set are the caller's to take. It never runs once the receiver is gone
  // or another wake (or none) is set.
  void set_wake(std::function<void()> wake) {
    std::lock_guard lock(state_->mutex);
    state_->wake = std::move(wake);
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // Everything waiting now, without blocking.
  std::vector<T> drain() {
    std::lock_guard lock(state_->mutex);
    std::vector<T> out;
    while (!state_->queue.empty()) {
      out.push_back(std::move(state_->queue.front()));
      state_->queue.pop_front();
    }
    return out;
  }

  // The sender is gone and nothing is left to take.
  bool is_closed() {
    std::lock_guard lock(state_->mutex);
    return !state_->sender_alive && state_->queue.empty();
  }

  // Waits up to `timeout` for a value; nothing when none came or the sender is gone.
  std::optional<T> recv_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, timeout,
                           [&] { return !state_->queue.empty() || !state_->sender_alive; });
    return pop_locked();
  }

 private:
  template <typename U>
  friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel();
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  std::optional<T> pop_locked() {
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace ulvane::api
