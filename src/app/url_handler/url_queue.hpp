#pragma once
// The process-wide queue of URLs handed to the application, taken by one consumer, in
// arrival order. URLs that arrive before the consumer starts wait for it.

#include <optional>
#include <string>

#include "src/api/event_channel.hpp"

namespace ulvane::app::url_handler {

using UrlReceiver = api::ChannelReceiver<std::string>;

// Any thread. Dropped without a word once the receiver is gone.
void queue_url(std::string url);

// The receiving end, once; none on a second call.
std::optional<UrlReceiver> take_url_receiver();

}  // namespace ulvane::app::url_handler
