#include "server/src/http/session.hpp"

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "server/src/http/log.hpp"
#include "server/src/http/server.hpp"
#include "server/src/types/requests.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using beast_http::field;
using beast_http::verb;

static constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Writes a reply without its body but with the length it would have had (HEAD).
static asio::awaitable<beast::error_code> write_head_only(beast::tcp_stream& stream,
                                                          Response& msg) {
  auto length = msg.body().size();
  beast_http::response<beast_http::empty_body> head{std::move(msg.base())};
  head.content_length(length);
  auto [ec, n] = co_await beast_http::async_write(stream, head, kTuple);
  (void)n;
  co_return ec;
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       std::shared_ptr<const ServerState> state) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    beast_http::request_parser<beast_http::string_body> parser;
    parser.body_limit(kBodyLimit);
    auto [hec, hn] = co_await beast_http::async_read_header(stream, buffer, parser, kTuple);
    (void)hn;
    if (hec) break;  // closed, reset or unreadable: nothing to answer

    bool too_large = false;
    if (auto length = parser.content_length(); length && *length > kBodyLimit) too_large = true;
    if (!too_large && !parser.is_done()) {
      if (beast::iequals(parser.get()[field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [cec, cn] = co_await asio::async_write(stream, asio::buffer(kContinue), kTuple);
        (void)cn;
        if (cec) break;
      }
      auto [bec, bn] = co_await beast_http::async_read(stream, buffer, parser, kTuple);
      (void)bn;
      if (bec == beast_http::error::body_limit) too_large = true;
      else if (bec) break;  // the client went away mid-body
    }

    if (too_large) {
      auto too_big = types::payload_too_large();
      Reply refused = text_reply(static_cast<Status>(too_big.status()), too_big.message);
      refused.msg.version(parser.get().version());
      refused.msg.keep_alive(false);
      refused.msg.prepare_payload();
      co_await beast_http::async_write(stream, refused.msg, kTuple);
      // Read away what the client is still sending, so that closing does not reset the
      // connection before it has read the refusal.
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream.expires_after(std::chrono::seconds(2));
      std::array<char, 16384> sink;
      for (std::size_t drained = 0; drained < 4 * kBodyLimit;) {
        auto [dec, dn] = co_await stream.async_read_some(asio::buffer(sink), kTuple);
        if (dec) break;
        drained += dn;
      }
      co_return;
    }

    Request request = parser.release();
    Reply reply;
    try {
      reply = co_await router->dispatch(request, *state);
    } catch (const std::exception& e) {
      server_log()->error("Request handler failed: {}", e.what());
      reply = text_reply(Status::internal_server_error, "Internal Server Error");
    }

    bool keep_alive = request.keep_alive();
    reply.msg.version(request.version());

    if (reply.stream) {
      beast_http::response<beast_http::empty_body> head{std::move(reply.msg.base())};
      head.chunked(true);
      head.keep_alive(keep_alive);
      beast_http::response_serializer<beast_http::empty_body> serializer{head};
      auto [wec, wn] = co_await beast_http::async_write_header(stream, serializer, kTuple);
      (void)wn;
      if (!wec) co_await reply.stream(stream);
      break;
    }

    reply.msg.keep_alive(keep_alive);
    beast::error_code wec;
    if (request.method() == verb::head) {
      wec = co_await write_head_only(stream, reply.msg);
    } else {
      reply.msg.prepare_payload();
      auto [ec, n] = co_await beast_http::async_write(stream, reply.msg, kTuple);
      (void)n;
      wec = ec;
    }
    if (wec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve_listener(tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                     std::shared_ptr<const ServerState> state) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: wait a moment instead of spinning.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    // A strand per connection: the event stream's keep-alive timer runs beside its reader.
    asio::co_spawn(asio::make_strand(executor),
                   serve_connection(std::move(socket), router, state), asio::detached);
  }
}

}  // namespace ulv_server::http
