#pragma once
// One HTTP/1.1 connection: read a request, dispatch it through the router, write the reply,
// repeat while the client keeps the connection alive.

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "server/src/http/router.hpp"
#include "server/src/http/state.hpp"

namespace ulv_server::http {

boost::asio::awaitable<void> serve_connection(boost::asio::ip::tcp::socket socket,
                                              std::shared_ptr<const Router> router,
                                              std::shared_ptr<const ServerState> state);

// Accepts connections until the process ends; a failed accept does not stop the loop.
boost::asio::awaitable<void> serve_listener(boost::asio::ip::tcp::acceptor acceptor,
                                            std::shared_ptr<const Router> router,
                                            std::shared_ptr<const ServerState> state);

// Closes connections past their deadlines (see DeadlineWatch), a few times per shortest limit.
boost::asio::awaitable<void> watch_deadlines(std::shared_ptr<const ServerState> state);

}  // namespace ulv_server::http
