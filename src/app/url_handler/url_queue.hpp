#pragma once
// The queue of URLs handed to the application, taken by one consumer, in arrival order. URLs
// that arrive before the consumer starts wait for it. The process has one; tests make their own.

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "src/api/event_channel.hpp"

namespace ulvane::app::url_handler {

using UrlReceiver = api::ChannelReceiver<std::string>;

class UrlQueue {
 public:
  UrlQueue();
  // Any thread. Dropped without a word once the receiver is gone.
  void queue_url(std::string url);
  // The receiving end, once; none on a second call.
  std::optional<UrlReceiver> take_receiver();

 private:
  std::pair<api::ChannelSender<std::string>, api::ChannelReceiver<std::string>> channel_;
  std::mutex mutex_;
  bool taken_ = false;
};

// The process's queue.
UrlQueue& process_url_queue();

inline void queue_url(std::string url) {
  process_url_queue().queue_url(std::move(url));
}
inline std::optional<UrlReceiver> take_url_receiver() {
  return process_url_queue().take_receiver();
}

}  // namespace ulvane::app::url_handler
