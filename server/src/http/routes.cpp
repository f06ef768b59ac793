/*
 * Registers the health check, the event stream and the handlers' own routes. An event stream takes
 * one of its address's places before its reply is built, and the place is tied to the lifetime of
 * the reply's stream function, so it comes back however the connection ends.
 */
#include "server/src/http/routes.hpp"

#include "server/src/events/event_stream.hpp"
#include "server/src/http/handlers.hpp"
#include "server/src/http/state.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;
using beast_http::verb;

static asio::awaitable<Reply> health_check(RequestContext&) {
  co_return json_reply(Status::ok, R"({"status":"ok","api_versions":[1],"latest":1})");
}

namespace {

// Holds one of its address's event-stream places while the stream lives.
class StreamPlace {
 public:
  StreamPlace(StreamCounter& streams, std::string client)
      : streams_(streams), client_(std::move(client)) {}
  ~StreamPlace() { streams_.leave(client_); }
  StreamPlace(const StreamPlace&) = delete;
  StreamPlace& operator=(const StreamPlace&) = delete;

 private:
  StreamCounter& streams_;
  std::string client_;
};

}  // namespace

static asio::awaitable<Reply> sse_route(RequestContext& ctx) {
  if (!ctx.state.streams.try_enter(ctx.client.address)) {
    Reply busy = text_reply(Status::service_unavailable, "Too many event streams, try again");
    busy.msg.set(beast_http::field::retry_after, "5");
    co_return busy;
  }
  // Shared because std::function must be copyable and a StreamPlace is not: copies of the function
  // then hold one place together.
  auto place = std::make_shared<StreamPlace>(ctx.state.streams, ctx.client.address);
  Reply reply = events::sse_handler(*ctx.state.broadcaster);
  // Holding place in the capture gives it back even when the reply is dropped before its stream
  // ever ran.
  reply.stream = [stream = std::move(reply.stream), place](BodyWriter& out) { return stream(out); };
  co_return reply;
}

void register_api_routes(Router& router) {
  router.add(verb::get, "/api/health", health_check);
  router.add(verb::get, "/api/v1/events", sse_route);
  register_handler_routes(router);
}

}  // namespace ulv_server::http
