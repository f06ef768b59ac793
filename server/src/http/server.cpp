/*
 * Keeps the counts that hold clients to their limits, and starts and runs the web server. A start
 * goes through launch(), which probes the port, opens the database and hands over to a detached
 * thread; there WebServer::run() builds the router, binds the listeners, reports the port and
 * serves on one I/O context per thread. In the counters, each successful try_enter() or take()
 * needs one matching leave() or give() for the same client.
 */
#include "server/src/http/server.hpp"

#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include "server/src/embedded/web_assets.hpp"
#include "server/src/http/log.hpp"
#include "server/src/http/routes.hpp"
#include "server/src/http/session.hpp"
#include "server/src/http/static_files.hpp"

namespace ulv_server::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string endpoint_text(const tcp::endpoint& ep) {
  if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
  return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// Only a unicast address that names one machine may become a listener.
bool usable_listener_address(const asio::ip::address& address) {
  // Binding the unspecified address would listen on every interface of the machine, far more than
  // the one address asked for.
  if (address.is_unspecified() || address.is_multicast()) return false;
  if (address.is_v4() && address.to_v4() == asio::ip::address_v4::broadcast()) return false;
  return true;
}

// Raises the descriptor limit to what the system allows and returns it.
rlim_t raise_descriptor_limit() {
  rlimit limit{};
  // If the limit cannot be read, 1024 is assumed, so run() still caps the connections.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    // A process may raise its soft limit up to the hard one without privileges. If that fails, the
    // old soft limit is returned.
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

// The addresses the name "localhost" stands for on this machine.
std::vector<asio::ip::address> localhost_addresses() {
  std::vector<asio::ip::address> out;
  addrinfo hints{};
  // Without a socket type getaddrinfo lists each address once for every type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo("localhost", nullptr, &hints, &found) != 0) return out;
  for (auto* a = found; a; a = a->ai_next) {
    asio::ip::address address;
    // address_v4 takes its number in host byte order, hence ntohl; the IPv6 bytes are copied as
    // they are, in network order.
    if (a->ai_family == AF_INET)
      address = asio::ip::address_v4(
          ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    else if (a->ai_family == AF_INET6) {
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr,
                  bytes.size());
      address = asio::ip::address_v6(bytes);
    } else {
      continue;
    }
    // A duplicate would make run() listen twice on one address; the second try would fail and cost
    // "localhost" its trust as an origin.
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

// Each step runs only when the ones before it succeeded, so ec keeps the first error. The options
// must be set before bind to take effect on it.
Result<tcp::acceptor> open_listener(asio::io_context& io, const tcp::endpoint& where) {
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(where.protocol(), ec);
  // Keeps an IPv6 listener from also taking IPv4 connections, which have a listener of their own
  // on the same port.
  if (!ec && where.address().is_v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
  // Lets a restarted server bind while connections of the previous one still linger in TIME_WAIT.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ErrorKind::io, "{}", ec.message());
  return acceptor;
}

}  // namespace

bool ConnectionCounter::try_enter(const std::string& client) {
  std::lock_guard lock(mutex_);
  auto found = per_client_.find(client);
  std::size_t mine = found == per_client_.end() ? 0 : found->second;
  // The shed connection still counts until its coroutine has ended, a moment later: the new
  // one takes its place meanwhile.
  if (mine >= limits_.max_connections_per_client) {
    if (!shed_oldest(&client)) return false;
  } else if (open_.load() >= limits_.max_connections) {
    if (!shed_oldest(nullptr)) return false;
  }
  ++per_client_[client];
  ++open_;
  return true;
}

void ConnectionCounter::leave(const std::string& client) {
  std::lock_guard lock(mutex_);
  auto it = per_client_.find(client);
  // An unknown client changes nothing, which keeps open_ equal to the sum of the counts per
  // client. Entries at zero are erased, so the map holds only addresses with open connections.
  if (it == per_client_.end()) return;
  if (--it->second == 0) per_client_.erase(it);
  --open_;
}

bool ConnectionCounter::pressed(const std::string& client) const {
  // Asked before every request: no lock while no address can be pressed.
  auto open = open_.load(std::memory_order_relaxed);
  // Pressed means that more than half of a limit is in use: with a maximum of 100, 50 open
  // connections are not pressed, 51 are.
  if (2 * open > limits_.max_connections) return true;
  // No client has more connections than are open in all. With 64 allowed per client and 32 open,
  // none can be over its half, so the map need not be read.
  if (2 * open <= limits_.max_connections_per_client) return false;
  std::lock_guard lock(mutex_);
  return pressed_locked(client);
}

// The caller must hold mutex_, since the map is read here.
bool ConnectionCounter::pressed_locked(const std::string& client) const {
  if (2 * open_.load() > limits_.max_connections) return true;
  auto it = per_client_.find(client);
  return it != per_client_.end() && 2 * it->second > limits_.max_connections_per_client;
}

// The caller must hold mutex_. Where w has no neighbour it is an end of the list, so oldest_ or
// newest_ moves on instead of a neighbour's link.
void ConnectionCounter::unlink(Waiting& w) {
  (w.older_ ? w.older_->newer_ : oldest_) = w.newer_;
  (w.newer_ ? w.newer_->older_ : newest_) = w.older_;
  w.older_ = w.newer_ = nullptr;
  w.listed_ = false;
  --waiting_count_;
}

// The caller must hold mutex_. A null client means any client. The list runs from oldest to
// newest, so the first match is the one that has waited longest.
bool ConnectionCounter::shed_oldest(const std::string* client) {
  Waiting* victim = oldest_;
  if (client != nullptr) {
    while (victim != nullptr && victim->client_ != *client) victim = victim->newer_;
  }
  if (victim == nullptr) return false;
  // Ends its pending read at once; the descriptor is still open while it is listed.
  ::shutdown(victim->fd_, SHUT_RDWR);
  // Taken off the list at once, so that the next call picks another connection; the victim's
  // destructor then sees listed_ false and leaves the list alone.
  unlink(*victim);
  return true;
}

std::size_t ConnectionCounter::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_count_;
}

ConnectionCounter::Waiting::Waiting(ConnectionCounter& counter, const std::string& client, int fd)
    : counter_(counter), client_(client), fd_(fd) {
  std::lock_guard lock(counter_.mutex_);
  // mutex_ is already held here, and pressed() could lock it a second time, hence the locked form.
  // The value is taken once, before this connection joins the list.
  pressed_ = counter_.pressed_locked(client);
  older_ = counter_.newest_;
  (older_ ? older_->newer_ : counter_.oldest_) = this;
  counter_.newest_ = this;
  listed_ = true;
  ++counter_.waiting_count_;
}

ConnectionCounter::Waiting::~Waiting() {
  // Waits for a shedding in progress. The descriptor must be closed only after this object is
  // gone, or shutdown() could hit a number that was given to another connection.
  std::lock_guard lock(counter_.mutex_);
  if (listed_) counter_.unlink(*this);  // not when it was shed
}

bool StreamCounter::try_enter(const std::string& client) {
  std::lock_guard lock(mutex_);
  auto& mine = per_client_[client];
  if (mine >= limits_.max_event_streams_per_client) {
    // The lookup above creates a missing entry. With a limit of zero, each refused address would
    // otherwise leave an empty one behind.
    if (mine == 0) per_client_.erase(client);
    return false;
  }
  ++mine;
  return true;
}

void StreamCounter::leave(const std::string& client) {
  std::lock_guard lock(mutex_);
  auto it = per_client_.find(client);
  if (it == per_client_.end()) return;
  if (--it->second == 0) per_client_.erase(it);
}

bool HeldBytes::take(const std::string& client, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto& mine = per_client_[client];
  // Both limits are checked before either sum changes, so a refusal has nothing to undo. With 8
  // bytes held and 10 allowed per client, 2 more pass and 3 do not.
  if (total_.load() + bytes > limits_.held_bytes || mine + bytes > limits_.held_bytes_per_client) {
    if (mine == 0) per_client_.erase(client);
    return false;
  }
  mine += bytes;
  total_ += bytes;
  return true;
}

bool HeldBytes::take_memory(std::size_t bytes) {
  auto now = in_memory_.load(std::memory_order_relaxed);
  do {
    // When another thread changed the counter in between, the failed exchange puts the current
    // value into now, and the limit is checked again with it before the next try.
    if (now + bytes > limits_.held_memory) return false;
  } while (!in_memory_.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

// The amount must be one that take() granted to this client, since total_ falls by all of it.
void HeldBytes::give(const std::string& client, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  auto it = per_client_.find(client);
  if (it == per_client_.end()) return;
  it->second -= std::min(it->second, bytes);
  total_ -= bytes;
  if (it->second == 0) per_client_.erase(it);
}

WebServer::WebServer(std::optional<std::string> static_dir,
                     std::shared_ptr<cell_manager::WebCellManager> cell_manager,
                     std::shared_ptr<events::EventBroadcaster> broadcaster, std::uint16_t port,
                     ServerLimits limits)
    : static_dir_(std::move(static_dir)),
      cell_manager_(std::move(cell_manager)),
      broadcaster_(std::move(broadcaster)),
      port_(port),
      limits_(limits) {}

std::shared_ptr<Router> WebServer::build_router() const {
  auto router = std::make_shared<Router>();
  register_api_routes(*router);

  if (static_dir_) {
    std::error_code ec;
    // The error_code form reports an unreadable path as no directory instead of throwing. The
    // embedded frontend then takes over, so a wrong setting costs only a warning.
    if (std::filesystem::is_directory(*static_dir_, ec)) {
      server_log()->info("📁 Serving static files from: {}", *static_dir_);
      router->set_fallback(make_static_fallback(*static_dir_));
      return router;
    }
    server_log()->warn("📁 Static dir not found, skipping: {}", *static_dir_);
  }
  router->set_fallback([](const Request& request) -> asio::awaitable<Reply> {
    co_return embedded::embedded_fallback(request);
  });
  server_log()->info("📦 Serving embedded web frontend");
  return router;
}

// Blocks while the server runs. on_bound is called once at most: with 0 when the loopback address
// could not be bound, otherwise with the port in use.
Result<void> WebServer::run(std::function<void(std::uint16_t)> on_bound) {
  // The first server of the process wins; a later one keeps the earlier broadcaster there.
  events::EVENT_BROADCASTER.set(*broadcaster_);
  auto router = build_router();

  // Every connection costs a descriptor, and so do the database and the listeners.
  ServerLimits limits = limits_;
  auto descriptors = static_cast<std::size_t>(raise_descriptor_limit());
  // 128 descriptors stay free for everything else: a limit of 1024 leaves at most 896 connections.
  // The test also keeps the unsigned subtraction from wrapping below zero.
  if (descriptors > 256)
    limits.max_connections = std::min(limits.max_connections, descriptors - 128);
  auto state = std::make_shared<ServerState>(limits);
  state->cells = cell_manager_;
  state->broadcaster = broadcaster_;

  // An I/O context per thread, each connection on one of them: a connection's work then never
  // passes between threads, and no thread wakes another for it. The first context also holds
  // the listeners.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  auto executors = std::make_shared<ConnectionExecutors>();
  for (unsigned i = 0; i < threads; ++i) {
    // The hint of 1 tells Asio that a single thread runs this context.
    contexts.push_back(std::make_unique<asio::io_context>(1));
    executors->all.push_back(contexts.back()->get_executor());
  }
  asio::io_context& io = *contexts.front();

  tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), port_);
  auto opened = open_listener(io, loopback);
  if (!opened) {
    if (on_bound) on_bound(0);
    return fail(ErrorKind::io, "Failed to bind mandatory loopback address {}: {}",
                endpoint_text(loopback), opened.error());
  }
  tcp::acceptor acceptor = std::move(opened).value();
  boost::system::error_code ec;
  auto bound = acceptor.local_endpoint();
  // Read back from the socket, since with port 0 the system chooses one, and the Host and Origin
  // values must carry the real number.
  std::uint16_t port = bound.port();
  router->add_own_origin(fmt::format("http://127.0.0.1:{}", port));
  router->add_own_host(fmt::format("127.0.0.1:{}", port));
  // As a Host value "localhost" is accepted at once; as an origin it has to wait for the outcome
  // of the loop below.
  router->add_own_host(fmt::format("localhost:{}", port));
  server_log()->info("🌐 Local:     http://{}", endpoint_text(bound));
  server_log()->info("🌐 Listening on http://{}", endpoint_text(bound));

  // "localhost" may also name ::1, where another program could listen on our port and then
  // speak as our origin: we listen there too, and trust the name only when we listen on every
  // address it stands for.
  std::vector<tcp::acceptor> more_loopback;
  bool localhost_ours = true;
  for (const auto& address : localhost_addresses()) {
    if (address == loopback.address()) continue;
    tcp::endpoint where(address, port);
    auto extra = open_listener(io, where);
    if (!extra) {
      server_log()->warn(
          "🌐 Not listening on http://{} ({}); http://localhost:{} is not trusted "
          "as an origin",
          endpoint_text(where), extra.error(), port);
      localhost_ours = false;
      continue;
    }
    router->add_own_host(endpoint_text(where));
    server_log()->info("🌐 Listening on http://{}", endpoint_text(where));
    more_loopback.push_back(std::move(extra).value());
  }
  if (localhost_ours) router->add_own_origin(fmt::format("http://localhost:{}", port));

  // Runs a listener as a coroutine on the first context. An exception that ends it is logged with
  // its address and goes no further, so the other listeners keep serving.
  auto serve = [&io, router, state, executors](tcp::acceptor a, std::string where) {
    asio::co_spawn(io, serve_listener(std::move(a), router, state, executors),
                   [where](std::exception_ptr e) {
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       server_log()->error("Server error on {}: {}", where, ex.what());
                     }
                   });
  };
  asio::co_spawn(io, watch_deadlines(state), asio::detached);
  serve(std::move(acceptor), endpoint_text(bound));
  for (auto& extra : more_loopback) {
    // The address is read before the acceptor is moved away, as it cannot be asked afterwards.
    auto where = endpoint_text(extra.local_endpoint(ec));
    serve(std::move(extra), where);
  }
  // The sockets are listening by now, so a client told of the port can connect at once; the system
  // queues it until the context runs below.
  if (on_bound) on_bound(port);

  // The Tailscale command may take seconds; it runs on a thread of its own and the second
  // listener is opened on the I/O pool once it answered.
  std::thread([&io, router, serve, port, work = asio::make_work_guard(io)]() mutable {
    auto text = detect_tailscale_ip();
    if (!text) return;
    boost::system::error_code parse_ec;
    auto address = asio::ip::make_address(*text, parse_ec);
    if (parse_ec || !usable_listener_address(address)) return;
    asio::post(io, [&io, router, serve, port, address]() mutable {
      tcp::endpoint where(address, port);
      auto text = endpoint_text(where);
      server_log()->info("🌐 Tailscale: http://{}", text);
      auto second = open_listener(io, where);
      if (!second) {
        server_log()->warn(
            "🌐 Skipping optional bind on http://{} ({}). This is harmless if the address no "
            "longer exists (e.g. Tailscale was quit).",
            text, second.error());
        return;
      }
      // The names are added only once the address is ours, and before the listener accepts, so
      // that its first request already passes the Host check. Other requests may be reading the
      // lists meanwhile, which they allow.
      router->add_own_host(text);
      router->add_own_origin("http://" + text);
      server_log()->info("🌐 Listening on http://{}", text);
      serve(std::move(second).value(), text);
    });
  }).detach();

  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread runs the first context itself.
  for (unsigned i = 1; i < threads; ++i) {
    pool.emplace_back([context = contexts[i].get()] {
      // Without the guard run() would return at once, as a context has no work before its first
      // connection.
      auto work = asio::make_work_guard(*context);
      context->run();
    });
  }
  {
    auto work = asio::make_work_guard(io);
    io.run();
  }
  for (auto& t : pool) t.join();
  return {};
}

}  // namespace ulv_server::http

namespace ulv_server::http {

namespace {

// Binds the port and releases it again, so the caller learns of a conflict before the database is
// opened or a thread started. The port may still be taken before run() binds it, so run() has to
// handle that failure too.
Result<void> probe_port(std::uint16_t port) {
  asio::io_context io;
  boost::system::error_code ec;
  tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), port);
  tcp::acceptor probe(io);
  probe.open(loopback.protocol(), ec);
  if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) probe.bind(loopback, ec);
  if (ec)
    return fail(
        ErrorKind::conflict,
        "Port {} is already in use ({}). Another ulv-server or application may be running on "
        "this port.",
        port, ec.message());
  return {};
}

void server_thread_main(std::optional<std::string> static_dir,
                        std::shared_ptr<cell_manager::WebCellManager> cells,
                        std::shared_ptr<events::EventBroadcaster> broadcaster, std::uint16_t port,
                        std::function<void(std::uint16_t)> on_bound, ServerLimits limits) {
  WebServer server(std::move(static_dir), std::move(cells), std::move(broadcaster), port, limits);
  // Nobody waits for this detached thread's result, so an error from run() ends in the log.
  auto result = server.run(std::move(on_bound));
  if (!result) server_log()->error("Web server error: {}", result.error());
}

Result<std::shared_ptr<events::EventBroadcaster>> launch(
    std::string db_path, std::uint16_t port, std::optional<std::string> static_dir,
    std::function<void(std::uint16_t)> on_bound, ServerLimits limits = {}) {
  ULV_TRY(probe_port(port));
  auto opened = cell_manager::WebCellManager::open(db_path);
  if (!opened) return std::move(opened).take_error();
  auto cells = std::make_shared<cell_manager::WebCellManager>(std::move(opened).value());
  auto broadcaster = std::make_shared<events::EventBroadcaster>(limits.event_capacity);
  try {
    // The broadcaster is copied, not moved like the other arguments: the caller gets it too and
    // can use it before the server is bound.
    std::thread(server_thread_main, std::move(static_dir), std::move(cells), broadcaster, port,
                std::move(on_bound), limits)
        .detach();
  } catch (const std::system_error&) {
    server_log()->critical("failed to spawn thread");
    std::abort();
  }
  return broadcaster;
}

}  // namespace

Result<void> start_web_server(std::string db_path, std::uint16_t port,
                              std::optional<std::string> static_dir) {
  // With no on_bound, success means only that the thread was started; a later failure to bind
  // appears in the log alone.
  auto launched = launch(std::move(db_path), port, std::move(static_dir), {});
  if (!launched) return std::move(launched).take_error();
  return {};
}

Result<StartedServer> start_web_server_and_wait(std::string db_path, std::uint16_t port,
                                                std::optional<std::string> static_dir,
                                                ServerLimits limits) {
  // Shared because the callback is stored in a std::function, which must be copyable, and a
  // promise is not.
  auto bound = std::make_shared<std::promise<std::uint16_t>>();
  auto future = bound->get_future();
  auto launched = launch(
      std::move(db_path), port, std::move(static_dir),
      [bound](std::uint16_t p) { bound->set_value(p); }, limits);
  // Must come before the wait: after a failed launch nobody calls on_bound, and since bound is
  // still held here, get() would block forever.
  if (!launched) return std::move(launched).take_error();
  auto p = future.get();
  // Zero is how run() reports that the loopback address could not be bound; the system's reason is
  // in the server thread's log line.
  if (p == 0)
    return fail(ErrorKind::io, "Failed to bind mandatory loopback address 127.0.0.1:{}", port);
  return StartedServer{p, std::move(launched).value()};
}

}  // namespace ulv_server::http
