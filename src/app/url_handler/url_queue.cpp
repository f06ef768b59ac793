#include "src/app/url_handler/url_queue.hpp"

#include "src/logging/logging.hpp"

namespace ulvane::app::url_handler {

UrlQueue::UrlQueue() : channel_(api::make_channel<std::string>()) {}

void UrlQueue::queue_url(std::string url) {
  ULV_DEBUG("url_protocol", "Queuing URL for processing: {}", url);
  // The sender locks its own state, so senders on several threads need no more.
  (void)channel_.first.send(std::move(url));
}

std::optional<UrlReceiver> UrlQueue::take_receiver() {
  std::lock_guard lock(mutex_);
  if (taken_) return std::nullopt;
  taken_ = true;
  return std::move(channel_.second);
}

UrlQueue& process_url_queue() {
  static auto* queue = new UrlQueue();  // lives as long as the process
  return *queue;
}

}  // namespace ulvane::app::url_handler
