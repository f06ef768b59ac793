#pragma once
// Follows a server's event stream on a thread of its own and hands the decoded events to the
// main thread over a channel. A failed or ended connection is retried after 1 s, doubling up
// to 30 s; only a normal end of the stream resets the delay. Each connection after the first
// begins with a StreamResumed.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "src/api/event_channel.hpp"
#include "src/api/http_client.hpp"
#include "src/api/server_event.hpp"

namespace ulvane::api {

using EventSender = ChannelSender<ServerEvent>;
using EventReceiver = ChannelReceiver<ServerEvent>;

struct SubscriberOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  // The server sends a keep-alive every 15 s, so this long without a byte means the
  // connection is gone (after a sleep or a network change) even if no error says so.
  std::chrono::milliseconds idle_timeout{45'000};
  // Waits out a retry delay. Returning false ends the subscriber; only tests do that.
  std::function<bool(std::chrono::seconds)> sleep = [](std::chrono::seconds delay) {
    std::this_thread::sleep_for(delay);
    return true;
  };
};

// Starts the subscriber thread (detached) for the server at base_url and returns the
// receiving end. Dropping the receiver stops the thread when its next event arrives.
EventReceiver start_event_subscriber_with_url(std::string_view base_url,
                                              SubscriberOptions options = {});

// The reconnect loop, run by the subscriber thread until the channel is gone.
void subscribe_loop(const std::string& base_url, EventSender& sender,
                    const SubscriberOptions& options);

struct StreamOutcome {
  enum class Kind { ClosedNormally, Error, ChannelGone };
  Kind kind = Kind::ClosedNormally;
  std::string error;
  bool connected = false;  // the server answered with a success status
};

// One connection, from the request to the end of the stream. `resumed`: an earlier connection
// was made, so a StreamResumed goes to the channel before this one's events.
StreamOutcome connect_and_stream(HttpClient& client, const std::string& events_url,
                                 EventSender& sender, const SubscriberOptions& options,
                                 bool resumed = false);

}  // namespace ulvane::api
