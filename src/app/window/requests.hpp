#pragma once
// The window-request channel: any thread asks the main thread to open a window. Unbounded and
// first in first out; sending never blocks. The receiving side is woken through a callback
// instead of a thread parked on a blocking receive, so no worker of the pool waits for it.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ulvane::app::window {

struct OpenSearchWindow {
  std::optional<std::string> text;  // the search panel's starting query
  friend bool operator==(const OpenSearchWindow&, const OpenSearchWindow&) = default;
};
struct ShowCreateCellPopup {
  friend bool operator==(const ShowCreateCellPopup&, const ShowCreateCellPopup&) = default;
};
struct OpenSettingsWindow {
  friend bool operator==(const OpenSettingsWindow&, const OpenSettingsWindow&) = default;
};
using WindowAction = std::variant<OpenSearchWindow, ShowCreateCellPopup, OpenSettingsWindow>;

class RequestReceiver;

namespace detail {
struct RequestChannel {
  std::mutex mutex;
  std::deque<WindowAction> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::function<void()> wake;  // called under `mutex`; must not block
};
}  // namespace detail

class RequestSender {
 public:
  RequestSender(RequestSender&&) noexcept = default;
  RequestSender& operator=(RequestSender&& other) noexcept {
    close();
    channel_ = std::move(other.channel_);
    return *this;
  }
  ~RequestSender() { close(); }

  // False (the request dropped) once the receiving side is gone.
  bool send(WindowAction action) {
    std::lock_guard lock(channel_->mutex);
    if (!channel_->receiver_alive) return false;
    channel_->queue.push_back(std::move(action));
    if (channel_->wake) channel_->wake();
    return true;
  }

 private:
  friend std::pair<RequestSender, RequestReceiver> make_request_channel();
  explicit RequestSender(std::shared_ptr<detail::RequestChannel> c) : channel_(std::move(c)) {}
  void close() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->sender_alive = false;
    if (channel_->wake) channel_->wake();
    channel_.reset();
  }
  std::shared_ptr<detail::RequestChannel> channel_;
};

class RequestReceiver {
 public:
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) = delete;
  ~RequestReceiver() {
    if (!channel_) return;
    std::lock_guard lock(channel_->mutex);
    channel_->receiver_alive = false;
    channel_->queue.clear();
    channel_->wake = nullptr;
  }

  // Called after every send and when the sender goes; runs on the sending thread.
  void set_wake(std::function<void()> wake) {
    std::lock_guard lock(channel_->mutex);
    channel_->wake = std::move(wake);
  }
  std::optional<WindowAction> try_recv() {
    std::lock_guard lock(channel_->mutex);
    if (channel_->queue.empty()) return std::nullopt;
    auto action = std::move(channel_->queue.front());
    channel_->queue.pop_front();
    return action;
  }
  // No sender is left and nothing is queued.
  bool is_closed() {
    std::lock_guard lock(channel_->mutex);
    return !channel_->sender_alive && channel_->queue.empty();
  }

 private:
  friend std::pair<RequestSender, RequestReceiver> make_request_channel();
  explicit RequestReceiver(std::shared_ptr<detail::RequestChannel> c) : channel_(std::move(c)) {}
  std::shared_ptr<detail::RequestChannel> channel_;
};

inline std::pair<RequestSender, RequestReceiver> make_request_channel() {
  auto channel = std::make_shared<detail::RequestChannel>();
  return {RequestSender(channel), RequestReceiver(channel)};
}

}  // namespace ulvane::app::window
