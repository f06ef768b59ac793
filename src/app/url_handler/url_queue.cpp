#include "src/app/url_handler/url_queue.hpp"

#include <mutex>

#include "src/logging/logging.hpp"

namespace ulvane::app::url_handler {
namespace {

struct UrlQueue {
  UrlQueue() : channel(api::make_channel<std::string>()) {}
  std::pair<api::ChannelSender<std::string>, api::ChannelReceiver<std::string>> channel;
  std::mutex mutex;
  bool taken = false;
};

UrlQueue& url_queue() {
  static auto* queue = new UrlQueue();  // lives as long as the process
  return *queue;
}

}  // namespace

void queue_url(std::string url) {
  ULV_DEBUG("url_protocol", "Queuing URL for processing: {}", url);
  // The sender locks its own state, so senders on several threads need no more.
  (void)url_queue().channel.first.send(std::move(url));
}

std::optional<UrlReceiver> take_url_receiver() {
  auto& queue = url_queue();
  std::lock_guard lock(queue.mutex);
  if (queue.taken) return std::nullopt;
  queue.taken = true;
  return std::move(queue.channel.second);
}

}  // namespace ulvane::app::url_handler
