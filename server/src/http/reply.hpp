#pragma once
// The request and reply types every part of the HTTP layer shares.

#include <chrono>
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

// Writes a streamed body: chunks for an HTTP/1.1 client, the bare bytes (ended by closing)
// for an HTTP/1.0 one. Each write must finish within the stall time, or the client is dropped.
class BodyWriter {
 public:
  BodyWriter(boost::beast::tcp_stream& stream, bool chunked, std::chrono::milliseconds stall)
      : stream_(stream), chunked_(chunked), stall_(stall) {}
  // False once the client is gone or stopped reading.
  boost::asio::awaitable<bool> write(std::string_view data);
  // The last chunk; nothing for an unchunked body.
  boost::asio::awaitable<void> finish();
  // The whole body went out, ended by its last chunk: the connection may serve another request.
  bool finished() const { return finished_; }
  boost::beast::tcp_stream& stream() { return stream_; }

 private:
  boost::beast::tcp_stream& stream_;
  bool chunked_;
  std::chrono::milliseconds stall_;
  bool finished_ = false;
};

struct Reply {
  Response msg;
  // Set for a streamed body (the event stream): the session writes the head and then lets
  // this coroutine write the body until it returns.
  std::function<boost::asio::awaitable<void>(BodyWriter&)> stream;
  // A streamed body that ends: once finished, a kept-alive connection reads its next request.
  bool stream_ends = false;
  // The handler has logged the failure behind a 5xx answer already.
  bool failure_logged = false;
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
