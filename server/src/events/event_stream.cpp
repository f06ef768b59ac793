#include "server/src/events/event_stream.hpp"

#include <array>
#include <atomic>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "server/src/queries/log.hpp"

namespace ulv_server::events {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

std::shared_ptr<spdlog::logger> log() {
  return queries::logger("ulv_server::events");
}

// Wakes the stream's coroutine from the broadcasting thread. The flag keeps a wake-up that
// arrives while the coroutine is busy writing from being lost.
struct Waker {
  explicit Waker(asio::any_io_executor executor) : timer(executor) {}
  asio::steady_timer timer;
  std::atomic<bool> pending{false};
};

// Waits until the client sends something or closes; true when it closed (or the connection
// failed). A client has nothing to send on an event stream, so what it sends is read away.
asio::awaitable<bool> client_closed(asio::ip::tcp::socket& socket) {
  auto [ec] = co_await socket.async_wait(asio::ip::tcp::socket::wait_read, kTuple);
  if (ec) co_return ec != asio::error::operation_aborted;
  std::array<char, 512> sink;
  boost::system::error_code read_ec;
  auto n = socket.read_some(asio::buffer(sink), read_ec);
  // Readiness can be reported with nothing to read yet; only an error or the end closes.
  if (read_ec == asio::error::would_block || read_ec == asio::error::try_again) co_return false;
  co_return read_ec || n == 0;
}

asio::awaitable<void> event_stream(http::BodyWriter& out,
                                   std::shared_ptr<EventSubscription> subscription,
                                   std::chrono::milliseconds keep_alive) {
  auto executor = co_await asio::this_coro::executor;
  auto waker = std::make_shared<Waker>(executor);
  subscription->set_listener([weak = std::weak_ptr<Waker>(waker), executor] {
    auto w = weak.lock();
    if (!w || w->pending.exchange(true)) return;
    asio::post(executor, [w] { w->timer.cancel(); });
  });

  auto& socket = out.socket();
  socket.non_blocking(true);
  if (!co_await out.write(sse_message("connected", "SSE connection established"))) co_return;

  for (;;) {
    waker->pending = false;
    std::string batch;
    bool closed = false, lagged = false;
    for (bool more = true; more;) {
      auto received = subscription->try_recv();
      std::visit(
          [&](auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, ChangeEvent>) {
              batch += sse_message(item);
            } else if constexpr (std::is_same_v<T, Lagged>) {
              // A client must not go stale without knowing: its stream ends after the events it
              // has whole, and it reconnects and reloads.
              log()->warn("SSE client lagged, missed {} events; ending its stream", item.missed);
              lagged = true;
              more = false;
            } else if constexpr (std::is_same_v<T, Closed>) {
              log()->info("SSE broadcast channel closed");
              closed = true;
              more = false;
            } else {
              more = false;
            }
          },
          received);
    }
    if (!batch.empty() && !co_await out.write(batch)) co_return;
    if (closed || lagged) {
      co_await out.finish();
      co_return;
    }
    if (waker->pending) continue;

    // Sleeps until an event, the keep-alive time or the client's leaving, whichever comes first.
    waker->timer.expires_after(keep_alive);
    using namespace asio::experimental::awaitable_operators;
    auto woke = co_await (waker->timer.async_wait(kTuple) || client_closed(socket));
    if (woke.index() == 1) {
      if (std::get<1>(woke)) co_return;
      continue;  // the client sent something; keep waiting
    }
    auto [ec] = std::get<0>(woke);
    if (ec == asio::error::operation_aborted) continue;  // woken by a new event
    if (!co_await out.write(kKeepAliveComment)) co_return;
  }
}

}  // namespace

std::string sse_message(std::string_view event, std::string_view data) {
  std::string out;
  out.reserve(event.size() + data.size() + 16);
  out += "event: ";
  out += event;
  out += "\ndata: ";
  out += data;
  out += "\n\n";
  return out;
}

std::string sse_message(const ChangeEvent& event) {
  if (const auto* cell = event.cell()) return sse_message("cell_change", to_json(*cell));
  return sse_message("app_data_change", to_json(*event.app_data()));
}

http::Reply sse_handler(EventBroadcaster& broadcaster, std::chrono::milliseconds keep_alive) {
  auto subscription = std::make_shared<EventSubscription>(broadcaster.subscribe());
  http::Reply reply;
  reply.msg.result(http::Status::ok);
  reply.msg.set(http::beast_http::field::content_type, "text/event-stream");
  reply.msg.set(http::beast_http::field::cache_control, "no-cache");
  reply.stream = [subscription, keep_alive](http::BodyWriter& out) {
    return event_stream(out, subscription, keep_alive);
  };
  return reply;
}

}  // namespace ulv_server::events
