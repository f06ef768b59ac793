#pragma once
// The server-sent event stream of /api/v1/events: a greeting, one message per change event,
// and a keep-alive comment after 15 s of silence. Each client costs one coroutine and its
// subscription; nothing is replayed.

#include <chrono>
#include <string>
#include <string_view>

#include "server/src/events/broadcaster.hpp"
#include "server/src/http/reply.hpp"

namespace ulv_server::events {

inline constexpr std::string_view kKeepAliveComment = ":\n\n";
inline constexpr auto kKeepAliveInterval = std::chrono::seconds(15);

// "event: NAME\ndata: DATA\n\n"
std::string sse_message(std::string_view event, std::string_view data);

// The message for one change event: "cell_change" or "app_data_change".
std::string sse_message(const ChangeEvent& event);

// Subscribes at once (so nothing broadcast from now on is missed) and returns the streaming
// reply: status 200, text/event-stream, no-cache.
http::Reply sse_handler(EventBroadcaster& broadcaster,
                        std::chrono::milliseconds keep_alive = kKeepAliveInterval);

}  // namespace ulv_server::events
