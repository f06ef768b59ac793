#pragma once
// The request and reply types every part of the HTTP layer shares.

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace ulv_server::http {

namespace beast_http = boost::beast::http;
using Request = beast_http::request<beast_http::string_body>;
using Response = beast_http::response<beast_http::string_body>;
using Status = beast_http::status;

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kJson = "application/json";

struct Reply {
  Response msg;
  // Set for a streamed body (the event stream): the session writes the head with chunked
  // transfer encoding and then lets this coroutine write chunks until it returns.
  std::function<boost::asio::awaitable<void>(boost::beast::tcp_stream&)> stream;
};

Reply make_reply(Status status, std::string_view content_type, std::string body);
inline Reply text_reply(Status status, std::string body) {
  return make_reply(status, kTextPlain, std::move(body));
}
inline Reply json_reply(Status status, std::string body) {
  return make_reply(status, kJson, std::move(body));
}
// A reply with no headers at all besides the length.
Reply bare_reply(Status status, std::string body = {});

}  // namespace ulv_server::http
