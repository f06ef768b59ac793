#pragma once
// One HTTP/1.1 connection: read a request, dispatch it through the router, write the reply,
// repeat while the client keeps the connection alive.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/src/http/router.hpp"
#include "server/src/http/state.hpp"

namespace ulv_server::http {

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Router> router,
                                              std::shared_ptr<const ServerState> state,
                                              std::string client);

// Where accepted connections run, by turns.
struct ConnectionExecutors {
  std::vector<boost::asio::any_io_executor> all;
  std::atomic<std::size_t> next{0};
  boost::asio::any_io_executor take() {
    return all[next.fetch_add(1, std::memory_order_relaxed) % all.size()];
  }
};

// Accepts connections until the process ends; a failed accept does not stop the loop.
boost::asio::awaitable<void> serve_listener(boost::asio::ip::tcp::acceptor acceptor,
                                            std::shared_ptr<const Router> router,
                                            std::shared_ptr<const ServerState> state,
                                            std::shared_ptr<ConnectionExecutors> executors);

// Closes connections past their deadlines (see DeadlineWatch), a few times per shortest limit.
boost::asio::awaitable<void> watch_deadlines(std::shared_ptr<const ServerState> state);

}  // namespace ulv_server::http
