#include "server/src/http/session.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "server/src/http/compression.hpp"
#include "server/src/http/log.hpp"
#include "server/src/http/server.hpp"
#include "server/src/http/store_call.hpp"
#include "server/src/types/requests.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using beast_http::field;
using beast_http::verb;

static constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

// Writes a reply without its body but with the length it would have had (HEAD).
asio::awaitable<beast::error_code> write_head_only(tcp::socket& stream, Response& msg) {
  auto length = msg.body().size();
  beast_http::response<beast_http::empty_body> head{std::move(msg.base())};
  head.content_length(length);
  auto [ec, n] = co_await beast_http::async_write(stream, head, kTuple);
  (void)n;
  co_return ec;
}

// Answers a request that cannot be served and closes: the reply goes out, the sending side is
// shut, and what the client still sends is read away for a moment, so that closing does not
// reset the connection before the client has read the refusal.
asio::awaitable<void> refuse_and_close(tcp::socket& socket, Deadline& deadline, Status status,
                                       std::string text, unsigned version,
                                       std::chrono::milliseconds write_timeout) {
  Reply refused = text_reply(status, std::move(text));
  refused.msg.version(version == 10 ? 10 : 11);
  refused.msg.keep_alive(false);
  refused.msg.prepare_payload();
  deadline.expires_after(write_timeout);
  co_await beast_http::async_write(socket, refused.msg, kTuple);
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  deadline.expires_after(std::chrono::seconds(2));
  std::array<char, 16384> sink;
  for (std::size_t drained = 0; drained < 4 * kBodyLimit;) {
    auto [dec, dn] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
    if (dec) break;
    drained += dn;
  }
}

enum class ReadFault {
  none,
  gone,
  malformed,
  head_too_large,
  target_too_long,
  body_too_large,
  unknown_coding
};

// What a failed read means for the answer. Closed, reset, timed out or cut off mid-message:
// nobody to answer. Anything else the parser refused is a malformed request.
ReadFault classify(const beast::error_code& ec, const Request& head) {
  if (!ec) return ReadFault::none;
  if (ec == beast_http::error::body_limit) return ReadFault::body_too_large;
  if (ec == beast_http::error::header_limit) {
    // The parser takes the request line as soon as it is whole: no target yet means the
    // request line alone was too long.
    return head.target().empty() || head.target().size() > kTargetLimit ? ReadFault::target_too_long
                                                                        : ReadFault::head_too_large;
  }
  if (ec == beast_http::error::end_of_stream || ec == beast_http::error::partial_message)
    return ReadFault::gone;
  if (ec.category() == beast_http::make_error_code(beast_http::error::bad_target).category())
    return ReadFault::malformed;
  return ReadFault::gone;
}

// What the parser lets through but we refuse: other versions, overlong targets, and framing
// that two readers could understand differently.
bool ambiguous_framing(const Request& head) {
  if (head.version() != 10 && head.version() != 11) return true;
  if (head.target().size() > kTargetLimit) return true;
  if (head.count(field::content_length) > 1) return true;
  return head.count(field::content_length) > 0 && head.count(field::transfer_encoding) > 0;
}

// Only chunked framing is understood: a body in any other coding would be read as if plain.
bool unknown_transfer_coding(const Request& head) {
  auto codings = head.equal_range(field::transfer_encoding);
  for (auto it = codings.first; it != codings.second; ++it) {
    auto value = it->value();
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (!beast::iequals(value, "chunked")) return true;
  }
  return head.count(field::transfer_encoding) > 1;
}

// Counts the connection while it lives.
class ConnectionSlot {
 public:
  ConnectionSlot(ConnectionCounter& counter, std::string client)
      : counter_(counter), client_(std::move(client)) {}
  ~ConnectionSlot() { counter_.leave(client_); }
  ConnectionSlot(const ConnectionSlot&) = delete;
  ConnectionSlot& operator=(const ConnectionSlot&) = delete;

 private:
  ConnectionCounter& counter_;
  std::string client_;
};

}  // namespace

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<const Router> router,
                                       std::shared_ptr<const ServerState> state,
                                       std::string client) {
  const ServerLimits& limits = state->limits;
  beast::error_code nb;
  socket.non_blocking(true, nb);
  // Goes before the socket closes: see Deadline.
  Deadline deadline(state->deadlines, socket.native_handle());
  beast::flat_buffer buffer;
  for (bool first = true;; first = false) {
    beast_http::request_parser<beast_http::string_body> parser;
    parser.body_limit(kBodyLimit);
    parser.header_limit(kHeaderLimit);
    beast::error_code hec;
    {
      // Until its first head is whole the connection may be shed to make room for another.
      std::optional<ConnectionCounter::Waiting> waiting;
      if (first) waiting.emplace(state->connections, client, socket.native_handle());
      bool pressed = first ? waiting->pressed() : state->connections.pressed(client);
      auto wait = first ? limits.header_timeout : limits.idle_timeout;
      if (pressed) wait = std::min(wait, limits.pressed_header_timeout);
      deadline.expires_after(wait);
      auto [ec, hn] = co_await beast_http::async_read_header(socket, buffer, parser, kTuple);
      (void)hn;
      hec = ec;
    }
    auto fault = classify(hec, parser.get());
    unsigned version = fault == ReadFault::none ? parser.get().version() : 11;
    if (fault == ReadFault::none && ambiguous_framing(parser.get())) fault = ReadFault::malformed;
    if (fault == ReadFault::none && unknown_transfer_coding(parser.get()))
      fault = ReadFault::unknown_coding;
    // The parser refuses a declared length above the limit while reading the head.
    if (fault == ReadFault::none) {
      if (auto length = parser.content_length(); length && *length > kBodyLimit)
        fault = ReadFault::body_too_large;
    }
    if (fault == ReadFault::none && !parser.is_done()) {
      deadline.expires_after(limits.body_timeout);
      if (beast::iequals(parser.get()[field::expect], "100-continue")) {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [cec, cn] = co_await asio::async_write(socket, asio::buffer(kContinue), kTuple);
        (void)cn;
        if (cec) break;
      }
      auto [bec, bn] = co_await beast_http::async_read(socket, buffer, parser, kTuple);
      (void)bn;
      fault = classify(bec, parser.get());
    }
    deadline.expires_never();

    if (fault == ReadFault::gone) break;
    switch (fault) {
      case ReadFault::none:
      case ReadFault::gone:
        break;
      case ReadFault::malformed:
      case ReadFault::target_too_long:
        co_await refuse_and_close(socket, deadline, Status::bad_request, "Bad Request", version,
                                  limits.write_timeout);
        co_return;
      case ReadFault::unknown_coding:
        co_await refuse_and_close(socket, deadline, Status::not_implemented, "Not Implemented",
                                  version, limits.write_timeout);
        co_return;
      case ReadFault::head_too_large:
        co_await refuse_and_close(socket, deadline, Status::request_header_fields_too_large,
                                  "Request Header Fields Too Large", version, limits.write_timeout);
        co_return;
      case ReadFault::body_too_large: {
        auto too_big = types::payload_too_large();
        co_await refuse_and_close(socket, deadline, static_cast<Status>(too_big.status()),
                                  too_big.message, version, limits.write_timeout);
        co_return;
      }
    }

    {
      Request request = parser.release();
      Reply reply;
      bool client_gone = false;
      // Named: GCC 12 destroys non-trivial temporaries of a co_await expression twice.
      ClientLink link{socket.native_handle(), client};
      try {
        reply = co_await router->dispatch(request, *state, link);
      } catch (const ClientGone&) {
        client_gone = true;
      } catch (const ServerBusy&) {
        reply = text_reply(Status::service_unavailable, "Server busy, try again");
        reply.msg.set(field::retry_after, "1");
      } catch (const std::exception& e) {
        server_log()->error("Request handler failed: {}", e.what());
        reply = text_reply(Status::internal_server_error, "Internal Server Error");
      }
      if (client_gone) break;

      bool keep_alive = request.keep_alive();
      reply.msg.version(request.version());
      bool head_only = request.method() == verb::head;

      if (reply.stream) {
        // HTTP/1.0 has no chunks: the body runs until the connection closes.
        bool chunked = request.version() == 11;
        bool gzipped = compress_stream(request, reply);
        beast_http::response<beast_http::empty_body> head{std::move(reply.msg.base())};
        if (chunked) head.chunked(true);
        head.keep_alive(chunked && keep_alive);
        beast_http::response_serializer<beast_http::empty_body> serializer{head};
        deadline.expires_after(limits.write_timeout);
        auto [wec, wn] = co_await beast_http::async_write_header(socket, serializer, kTuple);
        (void)wn;
        deadline.expires_never();
        if (wec) break;
        if (head_only) {
          if (chunked && keep_alive) continue;
          break;
        }
        // A reply that ends gives up on a client that takes nothing for a while; an event
        // stream has a message at most to write at a time.
        BodyWriter writer(socket, deadline, chunked,
                          reply.stream_ends ? limits.stall_timeout : limits.write_timeout);
        if (gzipped) writer.compress();
        // A streamed body may wait on a timer beside the socket (the event stream): it runs on
        // a strand of its own, while the plain request-reply path needs none.
        co_await asio::co_spawn(asio::make_strand(socket.get_executor()), reply.stream(writer),
                                asio::use_awaitable);
        if (reply.stream_ends && writer.finished() && keep_alive) continue;
        break;
      }

      reply.msg.keep_alive(keep_alive);
      compress_reply(request, reply);
      beast::error_code wec;
      if (head_only) {
        deadline.expires_after(limits.write_timeout);
        wec = co_await write_head_only(socket, reply.msg);
      } else {
        reply.msg.prepare_payload();
        beast_http::response_serializer<beast_http::string_body> serializer{reply.msg};
        // Most replies fit the socket's buffer: written at once, they need no deadline.
        beast_http::write(socket, serializer, wec);
        if (wec == asio::error::would_block || wec == asio::error::try_again) {
          deadline.expires_after(limits.write_timeout);
          auto [ec, n] = co_await beast_http::async_write(socket, serializer, kTuple);
          (void)n;
          wec = ec;
        }
      }
      if (wec || !keep_alive) break;
    }
  }
  beast::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve_listener(tcp::acceptor acceptor, std::shared_ptr<const Router> router,
                                     std::shared_ptr<const ServerState> state,
                                     std::shared_ptr<ConnectionExecutors> executors) {
  auto executor = co_await asio::this_coro::executor;
  for (;;) {
    auto where = executors->take();
    auto [ec, socket] = co_await acceptor.async_accept(where, kTuple);
    if (ec) {
      if (ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: wait a moment instead of spinning.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto peer = socket.remote_endpoint(ec);
    if (ec) continue;
    std::string client = peer.address().to_string();
    // Over a cap the connection is closed at once, before it costs anything.
    if (!state->connections.try_enter(client)) continue;
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(
        where,
        [](tcp::socket s, std::shared_ptr<const Router> r, std::shared_ptr<const ServerState> st,
           std::string who) -> asio::awaitable<void> {
          ConnectionSlot slot(st->connections, who);
          co_await serve_connection(std::move(s), std::move(r), st, who);
        }(std::move(socket), router, state, std::move(client)),
        asio::detached);
  }
}

asio::awaitable<void> watch_deadlines(std::shared_ptr<const ServerState> state) {
  const auto& l = state->limits;
  auto tick = DeadlineWatch::tick_for(std::min(
      {l.header_timeout, l.pressed_header_timeout, l.idle_timeout, l.body_timeout, l.write_timeout,
       l.stall_timeout}));
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(tick);
    co_await timer.async_wait(kTuple);
    state->deadlines.sweep();
  }
}

}  // namespace ulv_server::http
