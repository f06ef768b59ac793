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

static asio::awaitable<Reply> sse_route(RequestContext& ctx) {
  co_return events::sse_handler(*ctx.state.broadcaster);
}

void register_api_routes(Router& router) {
  router.add(verb::get, "/api/health", health_check);
  router.add(verb::get, "/api/v1/events", sse_route);
  register_handler_routes(router);
}

}  // namespace ulv_server::http
