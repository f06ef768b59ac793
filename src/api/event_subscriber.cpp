/*
 * Keeps one long-lived GET to the event endpoint open and turns the bytes it delivers into
 * ServerEvents on the channel. The detached thread runs subscribe_loop, which owns the HTTP client
 * and repeats connect_and_stream; that call blocks for the whole connection and reports why it
 * ended. The loop uses the outcome's kind to choose between retrying and stopping, and its
 * connected flag to have the next connection announce a gap. The sender lives in the thread's
 * closure, so the receiver sees the channel close once the loop returns.
 */
#include "src/api/event_subscriber.hpp"

#include <algorithm>
#include <thread>

#include "src/api/log.hpp"
#include "src/api/sse_stream.hpp"
#include "src/api/url.hpp"

namespace ulvane::api {

namespace {

constexpr std::chrono::seconds kFirstDelay{1};
constexpr std::chrono::seconds kMaxDelay{30};

void log_event(const ServerEvent& event) {
  if (const auto* cell = std::get_if<CellEvent>(&event)) {
    subscriber_log()->info("📨 Parsed SSE cell event: {} for cell {}", change_type_name(cell->type),
                           cell->cell_id.to_string());
  } else if (std::holds_alternative<StreamResumed>(event)) {
    subscriber_log()->info("📨 SSE stream resumed: events in between are lost");
  } else {
    subscriber_log()->info("📨 Parsed SSE app_data_change event for key '{}'",
                           std::get<AppDataEvent>(event).key);
  }
}

}  // namespace

StreamOutcome connect_and_stream(HttpClient& client, const std::string& events_url,
                                 EventSender& sender, const SubscriberOptions& options,
                                 bool resumed) {
  SseMessageBuffer buffer;
  bool channel_gone = false, connected = false;

  HttpRequest request;
  request.url = events_url;
  request.accept = "text/event-stream";
  request.idle_timeout = options.idle_timeout;
  request.on_head = [&](long status) {
    // Refusing here ends the exchange before the body is delivered; the status still comes back in
    // the response and becomes the error text below.
    if (status < 200 || status > 299) return false;
    subscriber_log()->info("✅ SSE connection established");
    connected = true;
    // Sent from the head callback so that it is queued ahead of the events in this connection's
    // body.
    if (resumed) {
      ServerEvent event = StreamResumed{};
      log_event(event);
      if (!sender.send(std::move(event))) {
        subscriber_log()->info("Event channel closed, stopping SSE subscriber");
        channel_gone = true;
        return false;
      }
    }
    return true;
  };
  request.on_data = [&](std::string_view bytes) {
    for (std::string& message : buffer.feed(bytes)) {
      // Keep-alives come every 15 s: only tracing wants them.
      if (message.starts_with(':')) {
        subscriber_log()->trace("📨 SSE keep-alive");
        continue;
      }
      subscriber_log()->info("📨 Raw SSE message: {}", message);
      auto event = parse_sse_message(message);
      if (!event) {
        subscriber_log()->debug("📨 Skipped non-cell_change event");
        continue;
      }
      log_event(*event);
      if (!sender.send(std::move(*event))) {
        subscriber_log()->info("Event channel closed, stopping SSE subscriber");
        channel_gone = true;
        return false;
      }
    }
    return true;
  };

  auto response = client.send(request);
  // Has to be checked first: when a callback stops the exchange, send still returns a response
  // with a 2xx status and no error, which would otherwise pass for a normal close and lead to a
  // reconnect.
  if (channel_gone) return {StreamOutcome::Kind::ChannelGone, {}, connected};
  if (!response) return {StreamOutcome::Kind::Error, response.error(), connected};
  if (response->status < 200 || response->status > 299) {
    return {StreamOutcome::Kind::Error,
            fmt::format("SSE request failed with status: {}", status_text(response->status)),
            connected};
  }
  if (response->body_error) return {StreamOutcome::Kind::Error, *response->body_error, connected};
  // Whatever is left in the buffer is an unfinished message; it goes with the connection.
  return {StreamOutcome::Kind::ClosedNormally, {}, connected};
}

void subscribe_loop(const std::string& base_url, EventSender& sender,
                    const SubscriberOptions& options) {
  const std::string events_url = base_url + "/api/v1/events";
  auto client = HttpClient::create(HttpSettings{options.connect_timeout});
  if (!client) {
    subscriber_log()->error("Cannot create the HTTP client for the event stream: {}",
                            client.error());
    return;
  }
  std::chrono::seconds delay = kFirstDelay;
  bool connected_before = false;
  for (;;) {
    subscriber_log()->info("📡 Connecting to SSE endpoint: {}", events_url);
    StreamOutcome outcome =
        connect_and_stream(**client, events_url, sender, options, connected_before);
    // Sticky: once a connection has got a success status, later ones are announced as resumed,
    // even when failed attempts lie between.
    connected_before = connected_before || outcome.connected;
    switch (outcome.kind) {
      case StreamOutcome::Kind::ClosedNormally:
        subscriber_log()->info("SSE connection closed normally");
        delay = kFirstDelay;
        break;
      case StreamOutcome::Kind::Error:
        subscriber_log()->warn("SSE connection error: {}, retrying in {}s", outcome.error,
                               delay.count());
        break;
      case StreamOutcome::Kind::ChannelGone:
        return;
    }
    if (!options.sleep(delay)) return;
    // Repeated errors wait 1, 2, 4, 8, 16 and then 30 s, as 32 is capped. The doubling also
    // follows a normal close: that waits 1 s, and an error right after it waits 2 s.
    delay = std::min(delay * 2, kMaxDelay);
  }
}

EventReceiver start_event_subscriber_with_url(std::string_view base_url,
                                              SubscriberOptions options) {
  auto [sender, receiver] = make_channel<ServerEvent>();
  std::thread([url = trim_trailing_slashes(base_url), sender = std::move(sender),
               options = std::move(options)]() mutable {
    subscribe_loop(url, sender, options);
  }).detach();
  // A structured binding is not moved implicitly on return and the receiver cannot be copied, so
  // the move must be spelled out.
  return std::move(receiver);
}

}  // namespace ulvane::api
